// TIMs for the picture tests, put together byte by byte here (not by the
// library's writer), and Pillow found for the independent PNG checks.
#pragma once

#include <cstdlib>
#include <string>

#include "support.h"

struct TimShape {
    const char* name;
    unsigned bpp;          // 4, 8, 16, 24
    uint16_t width_units;  // the image block's width in 16-bit units
    uint16_t height;
    uint16_t clut_rows;    // 0: no CLUT
    uint16_t clut_width;
};

inline void put16(Bytes& out, unsigned v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

inline void put32(Bytes& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The colour of CLUT entry `i` of row `row`: 0x0000 at entry 0 of each
// row, the STP bit on every third entry, opaque black with STP at entry 1.
inline uint16_t test_colour(unsigned row, unsigned i)
{
    if (i == 0)
        return 0x0000;
    if (i == 1)
        return 0x8000;
    uint16_t c = uint16_t((i * 2654435761u + row * 40503u) >> 7 & 0x7FFF);
    if (c == 0)
        c = 1;
    return uint16_t(c | (i % 3 == 0 ? 0x8000 : 0));
}

// A TIM of that shape, its pixels pseudo-random (16-bit: some 0x0000 and
// some with STP), at positions (320, 0) and (0, 480).
inline Bytes make_tim(const TimShape& s, uint32_t seed = 1)
{
    static const uint32_t MODES[] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
    Bytes out;
    put32(out, 0x10);
    put32(out, MODES[s.bpp / 2 + 1] | (s.clut_rows ? 8 : 0));
    if (s.clut_rows) {
        put32(out, 12 + 2u * s.clut_width * s.clut_rows);
        put16(out, 0);
        put16(out, 480);
        put16(out, s.clut_width);
        put16(out, s.clut_rows);
        for (unsigned r = 0; r < s.clut_rows; ++r)
            for (unsigned i = 0; i < s.clut_width; ++i)
                put16(out, test_colour(r, i));
    }
    size_t pixels = 2u * s.width_units * s.height;
    put32(out, uint32_t(12 + pixels));
    put16(out, 320);
    put16(out, 0);
    put16(out, s.width_units);
    put16(out, s.height);
    Bytes data = random_bytes(pixels, seed);
    if (s.bpp == 16)
        for (size_t i = 0; i < pixels; i += 2)
            if (i % 14 == 0)
                data[i] = data[i + 1] = 0; // transparent
    if (s.bpp == 8 && s.clut_width < 256)
        for (uint8_t& b : data)
            b = uint8_t(b % s.clut_width);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A Python that has Pillow, as a shell word; "" when none has.
inline std::string pillow_python()
{
    for (const char* python : {"python3", "/usr/bin/python3"}) {
        std::string probe = std::string(python) + " -c 'import PIL' >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0)
            return python;
    }
    return "";
}
