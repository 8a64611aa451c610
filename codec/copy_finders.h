// The back-reference finders, codes 0xFC..0xFE: earlier copies of the bytes
// at the current position.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/encoder.h"

struct MatchFinder;

// Runs the three finders at `pos` in code order, each offering to `choice`.
// `fast` is the index over the input passed so far, or null for the
// exhaustive search.
void find_copies(const uint8_t* in, size_t n, size_t pos, MatchFinder* fast,
                 Candidate& choice);
