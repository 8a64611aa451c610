// The run-pattern finders, codes 0xF0..0xFB: runs, repeated groups,
// interleaves with fixed bytes, and byte and word sequences.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/encoder.h"

// Runs the twelve finders at `pos` in code order, each offering to `choice`.
void find_run_patterns(const uint8_t* in, size_t n, size_t pos, Candidate& choice);
