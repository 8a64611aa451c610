// The copy finders, codes 0xFC..0xFE: earlier copies of the bytes
// at the current position; and the pieces of them that the smallest-stream encoder
// shares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/copy_search.h"
#include "codec/copy_index.h"
#include "codec/selection.h"

namespace velpack {

// The three finders at pos, for positions the test below lets through.
void find_copies_at(const uint8_t* in, size_t n, size_t pos, CopyIndex* fast, Candidate& choice);

// Runs the three finders at `pos` in code order, each offering to `choice`.
// `fast` is the index over the input, or null for the exhaustive search.
inline void find_copies(const uint8_t* in, size_t n, size_t pos, CopyIndex* fast,
                        Candidate& choice)
{
    // Every copy is at least 3 bytes long, within the far window: with no
    // earlier position sharing the first 3 bytes, none of the three offers.
    if (fast && !copy_index_may_find(fast, pos))
        return;
    find_copies_at(in, n, pos, fast, choice);
}

// The longest match of each copy code at pos (the largest distance among
// equal lengths), as the finders see it; a length below the code's minimum
// means none. Positions must be asked in increasing order.
Copy longest_copy(uint8_t op, const uint8_t* in, size_t n, size_t pos, CopyIndex* fast);

// The distance longest_copy gives at pos, given the length it gives
// (`length`, at least the code's minimum): the largest distance whose match
// reaches `length` bytes. Why that is the same answer: lowering the cap to
// `length`, the longest match there, leaves it the longest, reached by the
// same distances (those whose match is at least that long), and among them
// the search takes the largest as before. With that cap the far and long
// searches, which walk from the largest distance and stop once a match
// reaches the cap, stop at the first that reaches `length`; the stride-8
// one tries its distances from the largest down, and stops there too.
// Positions must be asked in increasing order.
Copy farthest_copy_reaching(uint8_t op, const uint8_t* in, size_t pos, uint32_t length,
                            CopyIndex* fast);

// The longest length worth searching for with `op` at pos (its maximum, cut
// at the end of the input).
uint32_t copy_cap(uint8_t op, size_t n, size_t pos);

// The largest distance a copy of window `window` reaches at pos.
inline uint32_t window_at(size_t pos, uint32_t window)
{
    return pos < window ? uint32_t(pos) : window;
}

// The largest distance OP_COPY_STRIDE8 tries at pos: it tries all sixteen
// multiples of 8 only once more than 127 bytes lie behind.
inline uint32_t stride8_first_distance(size_t pos)
{
    constexpr uint32_t stride = row_of(OP_COPY_STRIDE8).stride;
    constexpr uint32_t window = row_of(OP_COPY_STRIDE8).window;
    return pos >= window ? window : uint32_t(pos / stride) * stride;
}

// Whether `distance` is one that `op` tries at pos.
inline bool copy_distance_allowed(uint8_t op, size_t pos, uint32_t distance)
{
    if (distance == 0)
        return false;
    if (op == OP_COPY_STRIDE8)
        return distance % row_of(op).stride == 0 && distance <= stride8_first_distance(pos);
    return distance <= window_at(pos, row_of(op).window);
}

// Makes `out` the copy code `op` of `length` bytes from `distance` back.
void write_copy_code(uint8_t op, uint32_t distance, uint32_t length, Candidate& out);

} // namespace velpack
