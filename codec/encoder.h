// The greedy encoder: at every position it stops at, the fifteen finders
// (run patterns 0xF0..0xFB, then back-references 0xFC..0xFE) make offers,
// the selection rule keeps the best, and the rest becomes literal runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/output_buffer.h"

namespace velpack {

// Which back-reference search the copy finders use. Both choose the same
// distance and length everywhere; the exhaustive one is the reference.
enum MatchSearch { SEARCH_FAST, SEARCH_EXHAUSTIVE };

// Encodes `n` bytes (at most INPUT_LIMIT) into a complete compressed stream,
// marker to end code. Throws std::bad_alloc.
OutputBuffer encode_block(const uint8_t* input, size_t n, MatchSearch search = SEARCH_FAST);

// Whether encode_block makes exactly `stream` of the input; gives up at the
// first byte that differs, so a stream that is not greedy costs little.
bool encodes_to(const uint8_t* input, size_t n, const uint8_t* stream, size_t size);

} // namespace velpack
