// The greedy encoder: at every position it stops at, the fifteen finders
// (run patterns 0xF0..0xFB, then back-references 0xFC..0xFE) make offers,
// the selection rule keeps the best, and the rest becomes literal runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/output_buffer.h"

// The largest code: OP_FIX1_INTERLEAVE with 259 groups.
constexpr unsigned CANDIDATE_CODE_MAX = 262;

// The current choice at one position; covered 0 means none yet.
struct Candidate {
    uint8_t code[CANDIDATE_CODE_MAX];
    uint16_t code_size;
    uint16_t covered;
};

// Pending literal bytes: always the `count` input bytes just before the
// current position, so the run is kept as where it starts.
struct LiteralRun {
    const uint8_t* start;
    unsigned count;
};

// Selection rule: an offer replaces the choice when its own score beats the
// standing score (covered / code_size of the choice), or ties it while
// covering more. An offer that ties on both leaves the earlier choice.
inline bool offer_wins(const Candidate& choice, unsigned score, unsigned covered)
{
    if (choice.covered == 0)
        return true; // every offer scores at least 1; this spares a division
    unsigned standing = choice.covered / choice.code_size;
    return score > standing || (score == standing && covered > choice.covered);
}

// Which back-reference search the copy finders use. Both choose the same
// distance and length everywhere; the exhaustive one is the reference.
enum MatchSearch { SEARCH_FAST, SEARCH_EXHAUSTIVE };

// Encodes `n` bytes into a complete compressed stream (marker to end code).
// The caller frees the result with output_free.
OutputBuffer encode_block(const uint8_t* input, size_t n, MatchSearch search = SEARCH_FAST);

// The -e command: encodes the file at in_path into out_path.
void encode_file(const char* in_path, char* out_path);
