// The CRC-32 of zlib, PNG and BPS (reflected, polynomial 0xEDB88320), for
// the libraries' own use: not installed. Eight bytes a step through eight
// tables, so that the checksum of a whole disc image costs little beside
// reading it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velpack {

namespace crc32_detail {

struct Tables {
    uint32_t t[8][256];
    Tables()
    {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][n] = c;
        }
        for (uint32_t n = 0; n < 256; ++n)
            for (int k = 1; k < 8; ++k)
                t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    }
};

inline const Tables& tables()
{
    static const Tables made;
    return made;
}

} // namespace crc32_detail

// The CRC-32 of `size` bytes, continuing from `crc`, the CRC-32 of the bytes
// before them (0 for none).
inline uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0)
{
    const auto& t = crc32_detail::tables().t;
    crc = ~crc;
    for (; size >= 8; size -= 8, data += 8) {
        uint32_t low = crc ^ (uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                              uint32_t(data[3]) << 24);
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
              t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
    }
    for (; size > 0; --size, ++data)
        crc = t[0][(crc ^ *data) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

} // namespace velpack
