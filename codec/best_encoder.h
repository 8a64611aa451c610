// The optimal encoder: the smallest stream that the format can express for
// an input, found as a shortest path over positions 0..n whose edges are
// every code the format allows at each position, weighted by its size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/output_buffer.h"

namespace velpack {

// Encodes `n` bytes (at most INPUT_LIMIT) into the smallest complete stream.
// Among equally small streams it takes, at each position, the code that
// covers the most bytes, and among those the lowest code byte (literal runs
// last). Throws std::bad_alloc.
OutputBuffer encode_best(const uint8_t* input, size_t n);

} // namespace velpack
