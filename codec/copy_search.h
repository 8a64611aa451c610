// What a copy search answers, and the byte comparison both
// searches stand on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velpack {

struct Copy {
    uint32_t length;   // 0 when nothing matched
    uint32_t distance; // bytes back from the current position
};

// Number of leading bytes, at most `limit`, in which a and b agree.
inline uint32_t common_length(const uint8_t* a, const uint8_t* b, uint32_t limit)
{
    uint32_t i = 0;
    while (i + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y)
            return i + uint32_t(__builtin_ctzll(x ^ y) >> 3); // little-endian hosts
        i += 8;
    }
    while (i < limit && a[i] == b[i])
        ++i;
    return i;
}

} // namespace velpack
