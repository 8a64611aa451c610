// The run-pattern finders, codes 0xF0..0xFB: runs, repeated groups,
// interleaves with fixed bytes, and byte and word sequences; and the pieces
// of them that the smallest-stream encoder shares.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Bit i set where any_run_may_start(p + i), for i below 16 and below
// `count`; `available` bytes lie at p, at least count + 4. With SSE2 and 20
// bytes, the five equalities of the 16 positions at once: the literal
// stretches of the greedy loop test every byte, and the longest of them
// (tens of bytes) hold most of the bytes tested.
inline uint32_t runs_may_start(const uint8_t* p, size_t available, size_t count)
{
    uint32_t mask = 0;
#if defined(__SSE2__)
    if (available >= 20) {
        __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
        __m128i b3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3));
        __m128i b4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
        __m128i equal_steps = _mm_cmpeq_epi8(_mm_sub_epi8(b2, b1), _mm_sub_epi8(b1, b0));
        __m128i repeats = _mm_or_si128(_mm_cmpeq_epi8(b2, b0),
                                       _mm_or_si128(_mm_cmpeq_epi8(b3, b0), _mm_cmpeq_epi8(b4, b0)));
        __m128i equal_word_steps = _mm_cmpeq_epi8(_mm_sub_epi8(b4, b2), _mm_sub_epi8(b2, b0));
        mask = uint32_t(_mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(equal_steps, repeats), equal_word_steps)));
        return count < 16 ? mask & ((1u << count) - 1) : mask;
    }
#else
    (void)available;
#endif
    for (size_t i = 0; i < count && i < 16; ++i)
        mask |= uint32_t(any_run_may_start(p + i)) << i;
    return mask;
}

// Whether any of the twelve finders reaches its minimum count at p, given
// the 8 bytes there (p[0] lowest) and one more inside the input: what the
// entry tests of find_run_patterns_at ask, all at once without a branch
// each. (The byte and word steps, and the fixed-byte interleaves, need
// most of the 8 bytes; runs and pairs fewer.)
inline bool any_run_reaches_minimum(uint64_t v)
{
    uint64_t next1 = v ^ (v >> 8), next2 = v ^ (v >> 16), next3 = v ^ (v >> 24), next4 = v ^ (v >> 32);
    uint8_t b0 = uint8_t(v), b1 = uint8_t(v >> 8), b2 = uint8_t(v >> 16), b3 = uint8_t(v >> 24),
            b4 = uint8_t(v >> 32);
    // 3 bytes of 0x0 to 0xF, or 4 bytes of any value.
    unsigned run = (next1 & 0xFFFF) == 0 && (b0 <= 0x0F || (next1 & 0xFFFFFF) == 0);
    unsigned pair = (next2 & 0xFFFF) == 0;
    unsigned triple = (next3 & 0xFFFFFF) == 0;
    unsigned fix1 = (next2 & 0xFF00FF00FFull) == 0; // bytes 0, 2, 4, 6 alike
    unsigned fix2 = (next3 & 0xFFFF00FFFFull) == 0; // bytes 0, 1 at 3, 4 and 6, 7
    unsigned fix3 = (next4 & 0xFFFFFF) == 0;
    // Bytes up or down by one, 4 of them, or by any step, 5 of them.
    uint8_t step = uint8_t(b1 - b0);
    unsigned steps = uint8_t(b2 - b1) == step && uint8_t(b3 - b2) == step &&
                     (step == 1 || step == 0xFF || uint8_t(b4 - b3) == step);
    uint16_t word_step = uint16_t(int16_t(int8_t(uint8_t(b2 - b0))));
    uint16_t w0 = uint16_t(v), w1 = uint16_t(v >> 16), w2 = uint16_t(v >> 32);
    unsigned words = uint16_t(w1 - w0) == word_step && uint16_t(w2 - w1) == word_step;
    return (run | pair | triple | fix1 | fix2 | fix3 | steps | words) != 0;
}

// The twelve finders at pos, for positions the first test above lets
// through; where 9 bytes are left, the second one comes first.
void find_run_patterns_at(const uint8_t* in, size_t n, size_t pos, Candidate& choice);

// The same for a position where the second test has said yes, which it
// does not ask again.
void find_run_patterns_reaching(const uint8_t* in, size_t n, size_t pos, Candidate& choice);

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
