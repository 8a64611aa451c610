// The run-pattern finders, codes 0xF0..0xFB: runs, repeated groups,
// interleaves with fixed bytes, and byte and word sequences; and the pieces
// of them that the smallest-stream encoder shares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/selection.h"
#include "codec/stream_format.h"

namespace velpack {

// False when none of the twelve finders can offer at p (with 5 bytes
// there): each needs one of these five equalities between its first bytes
// (runs and byte slopes equal steps between the first three, pairs and
// fixed-byte interleaves a byte repeated two, three or four on, word
// slopes equal steps between bytes 0, 2 and 4). Tested together, without
// a branch each.
inline bool any_run_may_start(const uint8_t* p)
{
    unsigned equal_steps = uint8_t(p[2] - p[1]) == uint8_t(p[1] - p[0]);
    unsigned repeat2 = p[2] == p[0];
    unsigned repeat3 = p[3] == p[0];
    unsigned repeat4 = p[4] == p[0];
    unsigned equal_word_steps = uint8_t(p[4] - p[2]) == uint8_t(p[2] - p[0]);
    return (equal_steps | repeat2 | repeat3 | repeat4 | equal_word_steps) != 0;
}

// The twelve finders at pos, for positions the test above lets through.
void find_run_patterns_at(const uint8_t* in, size_t n, size_t pos, Candidate& choice);

// Runs the twelve finders at `pos` in code order, each offering to `choice`.
// Where 5 bytes are left, the one test above rules out most positions
// before any call.
inline void find_run_patterns(const uint8_t* in, size_t n, size_t pos, Candidate& choice)
{
    if (n - pos >= 5 && !any_run_may_start(in + pos))
        return;
    find_run_patterns_at(in, n, pos, choice);
}

// Counting rule shared by every finder: the group at pos is repetition 1 and
// is not tested; each later group counts only while it lies wholly inside
// the input and its tested bytes agree with the group before it; counting
// stops at the first failure or at the cap.

// Whether the group of `group` bytes after the one at pos lies inside the
// input and agrees with it in its first `tested` bytes.
inline bool group_repeats(const uint8_t* in, size_t n, size_t pos, unsigned group, unsigned tested)
{
    if (pos + 2 * size_t(group) > n)
        return false;
    for (unsigned i = 0; i < tested; ++i)
        if (in[pos + group + i] != in[pos + i])
            return false;
    return true;
}

// Whether the byte after pos exists and equals the one at pos plus `step`.
inline bool byte_step_continues(const uint8_t* in, size_t n, size_t pos, uint8_t step)
{
    return pos + 1 < n && in[pos + 1] == uint8_t(in[pos] + step);
}

// Whether the little-endian word after the one at pos exists and equals it
// plus `step`, modulo 65536.
inline bool word_step_continues(const uint8_t* in, size_t n, size_t pos, uint16_t step)
{
    if (pos + 4 > n)
        return false;
    uint16_t word = uint16_t(in[pos] | (in[pos + 1] << 8));
    uint16_t after = uint16_t(in[pos + 2] | (in[pos + 3] << 8));
    return after == uint16_t(word + step);
}

// The step of the word sequence at pos: (b2 - b0) read as a signed byte.
inline uint16_t word_step_at(const uint8_t* in, size_t pos)
{
    return uint16_t(int16_t(int8_t(uint8_t(in[pos + 2] - in[pos]))));
}


// Makes `out` the code `op` with `count` repetitions of the pattern at pos
// (code bytes, code_size and covered).
void write_run_code(uint8_t op, const uint8_t* in, size_t pos, unsigned count, Candidate& out);

} // namespace velpack
