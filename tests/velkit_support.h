// What the velkit tests share: the executable's path for shell lines, the
// Python helper, and a few test inputs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec/smallest_encoder.h"
#include "support.h"

inline bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// "46.7%", as velkit prints a ratio.
inline std::string percent_text(size_t part, size_t whole)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * double(part) / double(whole));
    return text;
}

// 'text' for /bin/sh, whatever it holds.
inline std::string sh_quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline std::string velkit_command()
{
    return sh_quote(VELKIT_EXE);
}

#ifdef VELKIT_HELPER // not in the Windows build, whose tests run no Python
inline std::string helper_command()
{
    return "python3 " + sh_quote(VELKIT_HELPER);
}
#endif

inline bool have_python()
{
    return std::system("python3 -c 'import json, pty' >/dev/null 2>&1") == 0;
}

inline Bytes smallest_stream(const Bytes& input)
{
    velpack::OutputBuffer out = velpack::encode_best(input.data(), input.size());
    return Bytes(out.base, out.base + out.pos);
}

// Tile-map-like data, where the smallest stream is far smaller than the greedy one.
inline Bytes tile_map(size_t rows)
{
    Bytes out;
    for (size_t r = 0; r < rows; ++r) {
        for (int t = 0; t < 4; ++t) {
            out.push_back(0);
            out.push_back(uint8_t(1 + r * 7 + t));
        }
        out.insert(out.end(), 40, 0);
    }
    return out;
}

inline bool sanitized()
{
#ifdef VELPACK_UNDER_ASAN
    return true;
#else
    return false;
#endif
}
