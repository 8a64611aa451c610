// The fast copy search. It answers exactly what the exhaustive
// search answers (the longest match within the cap, and among equal lengths
// the largest distance), from hash chains over the positions behind.
//
// Why the answer is the same:
//  * A chain links, in increasing order, every position whose k-byte prefix
//    hashes alike (k = 3 or 4; 8 for the length-only search). Any distance
//    whose match is at least k bytes long starts a position with the
//    current k-byte prefix, so it is on the current prefix's chain;
//    positions whose prefix merely hashes alike (however few the buckets)
//    are compared like the rest and lose.
//  * The walk starts at the oldest position inside the window, which is the
//    largest distance, and moves towards the current position, and a
//    position replaces the best only when its match is strictly longer:
//    that is the exhaustive order and rule, minus distances that cannot
//    reach k bytes.
//  * OP_COPY_FAR and OP_COPY_LONG both walk the 4-byte chain, each from the
//    oldest entry of its own window: every copy they can use is at least 4
//    bytes long.
//  * Where 4-byte prefixes recur so often that those walks grow long (data
//    of two or three byte values), a segment also gets the chain of 8-byte
//    prefixes: then OP_COPY_FAR walks it first, and if its longest match
//    has 8 bytes or more, it is the longest of all, and every distance that
//    reaches it is on that chain; otherwise no distance matches 8 bytes,
//    and the 4-byte chain is walked with the cap lowered to 7, which
//    changes no length. OP_COPY_LONG needs 20 bytes, so the 8-byte chain
//    holds all it can use. Elsewhere building that chain costs more than
//    its shorter walks save.
//  * Any length F with 3 < F < cap splits OP_COPY_FAR's search in two: a
//    match longer than F has the 4 bytes that end at index F, so every
//    distance that reaches one is on the 4-byte chain of those bytes, F - 3
//    positions on; walked forwards from the window's oldest entry, an
//    entry kept only when strictly longer (and measured only when its byte
//    at the best length agrees), that chain gives the exhaustive answer if
//    any match is longer than F. If none
//    is, every match is F bytes at most, and pos's own chain walked with
//    the cap lowered to F changes no length and no distance; it stops at
//    the first entry that reaches F. The split is taken where the bytes 1
//    to 3 at pos are one value v, F where that run of v ends: there pos's
//    chain holds every run of v behind (led by the byte at 0), a few
//    entries each, and is the longest of all in data of many short runs
//    (zeros between the fields of records), while the chain at F holds
//    only the runs that end on the same byte, and pos's chain walked up to
//    F stops at the first run long enough.
//  * The walk stops as soon as a match reaches the cap, because no nearer
//    distance could then be strictly longer.
//  * A position's byte just past the best length is compared before its
//    match is measured: if it differs, the match is not longer than the
//    best, so it could not replace it. Such a position is measured all the
//    same only where the jump below could use its length to pass the next
//    entry (a period of 16 or less, a best long enough for a period and a
//    key): elsewhere the measure changes neither the best nor the walk.
//  * OP_COPY_STRIDE8 walks back along the chain of 3-byte prefixes over the
//    128 bytes behind and keeps the longest match, the farthest among equal
//    lengths, of the distances that are multiples of 8.
//  * Inside a stretch that repeats with a short period, every position but
//    a few near its end matches no further than the first one measured, so
//    the walk jumps over them (skip_periodic_stretch says why that is
//    safe). Runs, zeros and repeated 16-bit values, where chains are
//    longest, cost a few steps per stretch instead of one per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "codec/copy_search.h"
#include "codec/memory.h"
#include "codec/stream_format.h"

namespace velpack {

// Positions of the current segment and the window behind it, chained by
// the hash of their key_length-byte prefix.
struct CopyChain {
    uint32_t key_length;
    Block<uint32_t> next;     // per position (less the segment's base): the next one of its hash,
                              // unwritten for the newest (walks never read it)
    Block<uint32_t> previous; // per position: the one before it of its hash
    Block<uint32_t> first;    // per hash: the oldest position not yet behind the far window
    Block<uint32_t> last;     // per hash: the newest position indexed
};

// What an index is asked.
enum class CopyUse {
    COPIES,       // the copy searches (the finders)
    LENGTHS,      // also copy_index_length and copy_index_stride8_length
    LENGTHS_ONLY, // those two alone (the smallest-stream encoder's first pass),
                  // which walk backwards only: no chain is linked forwards
    DISTANCES,    // the far and long copy searches alone (the smallest-stream
                  // encoder's distances): no 3-byte chain
};

struct CopyIndex {
    const uint8_t* in;
    size_t n;
    CopyUse use;
    size_t base;        // first position indexed
    size_t segment_start; // where the current segment's searches start
    size_t segment_end; // searches below this position use the current index
    size_t segment_length; // of the next segment
    uint32_t bucket_bits;
    bool long_keys;     // the copy searches of this segment walk the 8-byte chain
    uint64_t walk_steps; // chain entries the copy searches of this segment visited
    CopyChain prefix3; // walked only backwards: no `next`, no `first`; none for DISTANCES
    CopyChain prefix4;
    CopyChain prefix8; // for long_keys, and backwards for the length searches
    Block<uint32_t> first_long; // per hash: `first` for the long window
};

// Positions indexed at a time at most.
constexpr size_t MATCH_SEGMENT_MAX = size_t(1) << 16;

// An index over the n bytes at `in` (n at most MAX_PLAIN_SIZE, so positions fit
// in 32 bits). Its segments start at `first_segment` positions and double up
// to MATCH_SEGMENT_MAX: a caller that may stop early (a greedy check that
// fails at the first code) asks for short ones, so as to index little.
// Throws std::bad_alloc.
std::unique_ptr<CopyIndex> copy_index_open(const uint8_t* in, size_t n,
                                               CopyUse use = CopyUse::COPIES,
                                               size_t first_segment = MATCH_SEGMENT_MAX);

// Indexes the segment that starts at pos, with the window behind it.
void copy_index_index(CopyIndex* finder, size_t pos);

// The searches below start with a look or two that most positions stop
// at, inline in the caller's loop; the walks along the chains are not.
Copy copy_index_far_walk(CopyIndex* finder, size_t pos, uint32_t cap);
Copy copy_index_long_walk(CopyIndex* finder, size_t pos, uint32_t cap);
Copy copy_index_stride8_walk(CopyIndex* finder, size_t pos, uint32_t first_distance,
                                uint32_t cap);

inline void copy_index_reach(CopyIndex* f, size_t pos)
{
    if (pos >= f->segment_end)
        copy_index_index(f, pos);
}

// Chains end in CHAIN_END, above every position, so walks need no test of
// their own for it.
constexpr uint32_t CHAIN_END = 0xFFFFFFFFu;

// Whether a chain entry is a position at or after `oldest` (below
// CHAIN_END): CHAIN_END is the one entry that wraps to 0 when one is added,
// so a single comparison tells both, which the length searches' walks test
// at every step.
inline bool chain_entry_at_or_after(uint32_t entry, size_t oldest)
{
    return uint32_t(entry + 1) > oldest;
}

// Whether pos's chain holds any position at or after `oldest`: the one
// before pos is the newest, so one look tells.
inline bool copy_index_has_entries(const CopyIndex* f, const CopyChain& chain, size_t pos,
                                     size_t oldest)
{
    uint32_t newest = chain.previous[pos - f->base];
    return newest != CHAIN_END && newest >= oldest;
}

// The oldest position that a window of `window` bytes reaches from pos.
inline size_t copy_window_start(size_t pos, uint32_t window)
{
    return pos > window ? pos - window : 0;
}

// Whether a position at or after `oldest` shares the 3-byte prefix at pos:
// its chain walked back from the newest entry, past the positions whose
// prefix merely hashes alike (in data with few repeats, most positions
// find only those, a bucket's worth of the window).
inline bool copy_index_shares_prefix3(const CopyIndex* f, size_t pos, size_t oldest)
{
    const uint32_t* previous = f->prefix3.previous.get() - f->base;
    const uint8_t* in = f->in;
    uint32_t here = in[pos] | uint32_t(in[pos + 1]) << 8 | uint32_t(in[pos + 2]) << 16;
    for (uint32_t q = previous[pos]; q != CHAIN_END && q >= oldest; q = previous[q]) {
        // 4 bytes read: q + 3 is at most pos + 2, inside the input.
        uint32_t there;
        std::memcpy(&there, in + q, 4);
        if ((there & 0xFFFFFFu) == here)
            return true;
    }
    return false;
}

// False when no position of the far window shares the 3-byte prefix at pos:
// then no copy code of any kind can start there. Asked in increasing order.
inline bool copy_index_may_find(CopyIndex* f, size_t pos)
{
    copy_index_reach(f, pos);
    if (f->n - pos < row_of(OP_COPY_STRIDE8).min)
        return false;
    return copy_index_shares_prefix3(f, pos, copy_window_start(pos, row_of(OP_COPY_FAR).window));
}

// Longest match for OP_COPY_FAR at distances up to min(pos, 4096); `cap`
// is min(19, n - pos) and at least 4. Positions must be asked in increasing
// order, as the encoder visits them. A length below 4 means none.
inline Copy copy_index_far(CopyIndex* f, size_t pos, uint32_t cap)
{
    copy_index_reach(f, pos);
    // No position behind with the same 4-byte hash: no copy of any length.
    if (!copy_index_has_entries(f, f->prefix4, pos,
                                  copy_window_start(pos, row_of(OP_COPY_FAR).window)))
        return Copy{0, 0};
    return copy_index_far_walk(f, pos, cap);
}

// Longest match for OP_COPY_LONG at distances up to min(pos, 256); `cap`
// is min(275, n - pos) and at least 20. A length below 20 means none.
inline Copy copy_index_long(CopyIndex* f, size_t pos, uint32_t cap)
{
    copy_index_reach(f, pos);
    if (!copy_index_has_entries(f, f->prefix4, pos,
                                  copy_window_start(pos, row_of(OP_COPY_LONG).window)))
        return Copy{0, 0};
    return copy_index_long_walk(f, pos, cap);
}

// Longest match for OP_COPY_STRIDE8 at the distances first_distance,
// first_distance - 8, ... 8 (first_distance is at most 128); `cap` is
// min(18, n - pos) and at least 3. A length below 3 means none.
inline Copy copy_index_stride8(CopyIndex* f, size_t pos, uint32_t first_distance,
                                  uint32_t cap)
{
    copy_index_reach(f, pos);
    // Every distance it tries is on the 3-byte chain, newest first.
    if (!copy_index_has_entries(f, f->prefix3, pos, pos - first_distance))
        return Copy{0, 0};
    return copy_index_stride8_walk(f, pos, first_distance, cap);
}

// For callers that need only how long a match can be (an index opened for
// CopyUse::LENGTHS or LENGTHS_ONLY): the length of the
// longest match at distances up to `window` (at most pos), or `floor` when
// none is longer; `floor` must be a length that some such distance reaches
// (0 will do) and `cap` at most n - pos; lengths below 4 are not looked
// for. It walks back from the newest position along the chain of the bytes
// just before index floor, which every longer match shares. Positions must
// be asked in increasing order, as for the other searches.
// Inline, as are the stride-8 one's below: the smallest-stream encoder's
// first pass asks both at every position, where most walks are a few steps
// and the call cost as much as the walk. The form that gives `distance`
// too (the one that reaches a longer one, if any) is for a position the
// index already holds (copy_index_reach asked at it): that pass asks three
// searches a position, and tells the index once.
inline uint32_t copy_index_held_length(CopyIndex* f, size_t pos, uint32_t window, uint32_t floor,
                                       uint32_t cap, uint32_t& distance)
{
    uint32_t best = floor;
    if (best >= cap)
        return cap;
    // A match longer than `best` has the k bytes that end at index best; the
    // chain of those bytes, walked newest first, holds every such distance.
    bool long_key = best + 1 >= 8 && (f->use != CopyUse::COPIES || f->long_keys);
    const CopyChain& chain = long_key ? f->prefix8 : f->prefix4;
    const uint32_t key_length = long_key ? 8 : 4; // the two chains' own
    size_t shift = best + 1 >= key_length ? best + 1 - key_length : 0;
    size_t oldest = pos - window; // window is at most pos
    const uint8_t* here = f->in + pos;
    // Any key inside the bytes a longer match covers holds every such
    // distance, so of the keys that end at `best`, start at 0 and start
    // halfway between, the walk takes the chain whose newest entry lies
    // farthest back, as the sparsest (the chain of a value holds every run
    // of it, and its newest entry is near); an empty chain ends in
    // CHAIN_END, farther than any.
    const uint32_t* previous = chain.previous.get() - f->base;
    auto gap = [&](size_t s) { return pos + s - previous[pos + s]; };
    if (shift > 0) {
        size_t middle = shift / 2, chosen = shift;
        if (gap(middle) > gap(chosen))
            chosen = middle;
        if (gap(0) > gap(chosen))
            chosen = 0;
        shift = chosen;
    }
    const size_t lowest = oldest + shift;
    uint32_t key = previous[pos + shift];
    if (!chain_entry_at_or_after(key, lowest))
        return best; // no entry: told before anything is set up for a walk
    // An entry key's byte at index best is at_best[key] (shift <= best):
    // the test that rejects most entries, with nothing in it to compute.
    const uint8_t* at_best = f->in + (best - shift);
    uint8_t wanted = here[best];
    for (; chain_entry_at_or_after(key, lowest); key = previous[key]) {
        if (at_best[key] != wanted)
            continue;
        const uint8_t* there = f->in + (key - shift);
        uint32_t length = common_length(there, here, cap);
        if (length > best) {
            best = length;
            distance = uint32_t(pos - (key - shift));
            if (best == cap)
                break;
            at_best = f->in + (best - shift);
            wanted = here[best];
        }
    }
    return best;
}

inline uint32_t copy_index_length(CopyIndex* f, size_t pos, uint32_t window, uint32_t floor,
                                  uint32_t cap)
{
    copy_index_reach(f, pos);
    uint32_t distance = 0;
    return copy_index_held_length(f, pos, window, floor, cap, distance);
}

// Likewise for OP_COPY_STRIDE8: the length of the longest match at the
// distances first_distance, first_distance - 8, ... 8 (first_distance at
// most 128 and pos), or `floor` when none is longer, which some such
// distance must reach (0 will do); `distance` becomes the one that reaches
// a longer one. `cap` is at most n - pos and at least 3; lengths below 3
// are not looked for. The held form is for a position the index holds.
inline uint32_t copy_index_held_stride8_length(CopyIndex* f, size_t pos, uint32_t first_distance,
                                               uint32_t floor, uint32_t cap, uint32_t& distance)
{
    uint32_t best = floor;
    if (best >= cap)
        return cap;
    // Every distance that matches 3 bytes or more is on the 3-byte chain of
    // any 3 bytes of the match; a longer match than `best` has the byte at
    // index best too. Of the 3 bytes that end there and the first 3, the
    // chain whose newest entry lies farther back is taken, as for
    // copy_index_length.
    const uint8_t* here = f->in + pos;
    const uint32_t* previous = f->prefix3.previous.get() - f->base;
    size_t shift = 0;
    if (best >= 3 && pos + best - 2 - previous[pos + best - 2] > pos - previous[pos])
        shift = best - 2;
    const size_t lowest = pos - first_distance + shift;
    uint32_t key = previous[pos + shift];
    if (!chain_entry_at_or_after(key, lowest))
        return best;
    // Entry key lies a multiple of the stride back from pos + shift exactly
    // when it leaves the same remainder; its byte at index best is
    // at_best[key], as for copy_index_held_length.
    constexpr uint32_t stride = row_of(OP_COPY_STRIDE8).stride;
    const uint32_t residue = uint32_t((pos + shift) % stride);
    const uint8_t* at_best = f->in + (best - shift);
    uint8_t wanted = here[best];
    for (; chain_entry_at_or_after(key, lowest); key = previous[key]) {
        if (key % stride != residue || at_best[key] != wanted)
            continue;
        size_t q = key - shift;
        uint32_t length = common_length(f->in + q, here, cap);
        if (length > best) {
            best = length;
            distance = uint32_t(pos - q);
            if (best == cap)
                break;
            at_best = f->in + (best - shift);
            wanted = here[best];
        }
    }
    return best;
}

inline uint32_t copy_index_stride8_length(CopyIndex* f, size_t pos, uint32_t first_distance,
                                          uint32_t floor, uint32_t cap, uint32_t& distance)
{
    copy_index_reach(f, pos);
    return copy_index_held_stride8_length(f, pos, first_distance, floor, cap, distance);
}

} // namespace velpack
