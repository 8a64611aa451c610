// The fast back-reference search. It answers exactly what the exhaustive
// search answers (longest match within the cap, and among equal lengths the
// largest distance), from hash chains over the window behind the position.
//
// Why the answer is the same:
//  * A chain holds, for one hash bucket of a k-byte prefix, every position
//    of the window whose prefix hashes there, oldest first. Any distance
//    whose match is at least k bytes long has the same k-byte prefix, so it
//    is on the chain of the current position's prefix. Positions whose
//    prefix merely collides are compared like the rest and lose.
//  * The chain is walked from the oldest position, which is the largest
//    distance, towards the newest, and a position replaces the best only
//    when its match is strictly longer: that is the exhaustive order and
//    rule, minus the distances that cannot reach k bytes.
//  * The walk stops as soon as a match reaches the cap: no later (nearer)
//    distance can be strictly longer, so it could not replace it. In runs
//    and other repetitive data the oldest position usually reaches the cap
//    at once, which keeps this search fast where chains are longest.
//  * OP_COPY_FAR (lengths 4..19) first walks the chain of 8-byte prefixes.
//    If the longest match there is 8 or more, it is the longest of all, and
//    every distance that reaches it is on that chain. Otherwise no distance
//    matches 8 bytes, and the chain of 4-byte prefixes is walked with the
//    cap lowered to 7, which changes no length.
//  * OP_COPY_LONG (lengths 20..275, window 256) walks a chain of 16-byte
//    prefixes: every match it can use is at least that long.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/match.h"

// Positions of the last `window` bytes, chained by the hash of their
// key_length-byte prefix.
struct MatchChain {
    uint32_t* first; // per bucket: the oldest position, or CHAIN_NONE
    uint32_t* last;  // per bucket: the newest position, or CHAIN_NONE
    uint32_t* next;  // per window slot: the next newer position in its bucket
    uint32_t window; // a power of two
    uint32_t key_length;
    uint32_t bucket_bits;
};

struct MatchFinder {
    const uint8_t* in;
    size_t n;
    size_t indexed; // positions below this one are in the chains
    MatchChain prefix4;
    MatchChain prefix8;
    MatchChain prefix16;
};

MatchFinder* match_finder_open(const uint8_t* in, size_t n);
void match_finder_close(MatchFinder* finder);

// Brings the chains up to date for a search at `pos` (pos never decreases).
void match_finder_advance(MatchFinder* finder, size_t pos);

// Longest match for OP_COPY_FAR at distances up to min(pos, 4096); `cap`
// is min(19, n - pos) and at least 4. A length below 4 means none.
Match match_finder_far(const MatchFinder* finder, size_t pos, uint32_t cap);

// Longest match for OP_COPY_LONG at distances up to min(pos, 256); `cap`
// is min(275, n - pos) and at least 20. A length below 20 means none.
Match match_finder_long(const MatchFinder* finder, size_t pos, uint32_t cap);

// Longest match over the few distances first_distance, first_distance -
// stride, ... stride, as the exhaustive search defines it, with word-wide
// compares and a stop at the cap.
Match match_stepped(const uint8_t* in, size_t pos, uint32_t first_distance, uint32_t stride,
                    uint32_t cap);
