// The reference copy search: every allowed distance, compared byte
// by byte. Slow; it is what the fast search is checked against.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/copy_search.h"

namespace velpack {

// Tries the distances first_distance, first_distance - stride, ... down to
// stride (first_distance is a multiple of stride and at most pos), and
// returns the longest match of at most max_length bytes (already cut at
// the end of the input). A distance replaces the best only when its match
// is strictly longer, so among equal lengths the largest distance wins.
Copy longest_copy_exhaustive(const uint8_t* in, size_t pos, uint32_t first_distance,
                               uint32_t stride, uint32_t max_length);

} // namespace velpack
