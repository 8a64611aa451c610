// What a copy search answers, and the byte comparison both
// searches stand on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The searches and the run tests read bytes as words, with the first byte
// the lowest: on another host they would give wrong streams, not slow ones.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the encoders read words as little-endian"
#endif

namespace velpack {

struct Copy {
    uint32_t length;   // 0 when nothing matched
    uint32_t distance; // bytes back from the current position
};

// The first of the 8 bytes at a and b where they differ (8: none).
inline uint32_t first_difference8(const uint8_t* a, const uint8_t* b)
{
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    return x == y ? 8 : uint32_t(__builtin_ctzll(x ^ y) >> 3); // little-endian hosts
}

// Number of leading bytes, at most `limit`, in which a and b agree. Past
// the last whole word, the 8 bytes that end at the limit are compared at
// once: those before the word agree already, so its first difference is
// the first one after them.
inline uint32_t common_length(const uint8_t* a, const uint8_t* b, uint32_t limit)
{
    uint32_t i = 0;
    for (; i + 8 <= limit; i += 8) {
        uint32_t d = first_difference8(a + i, b + i);
        if (d < 8)
            return i + d;
    }
    if (i == limit)
        return i;
    if (limit >= 8)
        return limit - 8 + first_difference8(a + limit - 8, b + limit - 8);
    while (i < limit && a[i] == b[i])
        ++i;
    return i;
}

} // namespace velpack
