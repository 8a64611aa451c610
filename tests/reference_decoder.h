// A plain decoder to hold the real one against: one byte at a time, written
// out code by code from the format's description, with no blocks, margins,
// tables or fast paths. Its stops and warnings are the real decoder's: a
// code cut off by the end appends nothing and moves the read position past
// the end; a copy from before the output's start appends nothing and ends
// decoding; an embedded stream ends at its end code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/velpack.h"

struct ReferenceDecoded {
    std::vector<uint8_t> bytes;
    size_t read_pos;
    unsigned warnings;
};

// Stream bytes of the code at c, when `available` bytes start there (an
// interleave whose count byte is missing counts 0).
inline size_t reference_code_size(const uint8_t* c, size_t available)
{
    uint8_t op = c[0];
    if (op <= 0xEF)
        return op + 2u;
    if (op >= 0xF5 && op <= 0xF7)
        return (available > 1 ? c[1] : 0u) + 7u;
    static const uint8_t SIZES[16] = {2, 3, 3, 4, 5, 0, 0, 0, 3, 3, 4, 5, 3, 3, 2, 1};
    return SIZES[op - 0xF0];
}

// Appends one complete code; false for a copy from before the start.
inline bool reference_expand(const uint8_t* c, std::vector<uint8_t>& out)
{
    uint8_t op = c[0];
    unsigned n = c[1];
    auto put = [&](unsigned v) { out.push_back(uint8_t(v)); };
    auto copy = [&](size_t distance, size_t length) {
        if (distance > out.size())
            return false;
        for (size_t k = 0; k < length; ++k)
            out.push_back(out[out.size() - distance]);
        return true;
    };
    if (op <= 0xEF) {
        for (unsigned k = 0; k <= op; ++k)
            put(c[1 + k]);
        return true;
    }
    switch (op) {
    case 0xF0:
        for (unsigned k = 0; k < (n & 15u) + 3; ++k)
            put(n >> 4);
        break;
    case 0xF1:
        for (unsigned k = 0; k < n + 4; ++k)
            put(c[2]);
        break;
    case 0xF2:
        for (unsigned k = 0; k < n + 2; ++k) {
            put(c[2] & 15u);
            put(c[2] >> 4);
        }
        break;
    case 0xF3:
        for (unsigned k = 0; k < n + 2; ++k) {
            put(c[2]);
            put(c[3]);
        }
        break;
    case 0xF4:
        for (unsigned k = 0; k < n + 2; ++k) {
            put(c[2]);
            put(c[3]);
            put(c[4]);
        }
        break;
    case 0xF5:
        for (unsigned k = 0; k < n + 4; ++k) {
            put(c[2]);
            put(c[3 + k]);
        }
        break;
    case 0xF6:
        for (unsigned k = 0; k < n + 3; ++k) {
            put(c[2]);
            put(c[3]);
            put(c[4 + k]);
        }
        break;
    case 0xF7:
        for (unsigned k = 0; k < n + 2; ++k) {
            put(c[2]);
            put(c[3]);
            put(c[4]);
            put(c[5 + k]);
        }
        break;
    case 0xF8:
        for (unsigned k = 0; k < n + 4; ++k)
            put(c[2] + k);
        break;
    case 0xF9:
        for (unsigned k = 0; k < n + 4; ++k)
            put(c[2] - k);
        break;
    case 0xFA:
        for (unsigned k = 0; k < n + 5; ++k)
            put(c[2] + k * c[3]);
        break;
    case 0xFB: {
        unsigned word = c[2] | c[3] << 8;
        int step = int8_t(c[4]);
        for (unsigned k = 0; k < n + 3; ++k) {
            unsigned w = unsigned(int(word) + int(k) * step) & 0xFFFFu;
            put(w & 0xFF);
            put(w >> 8);
        }
        break;
    }
    case 0xFC:
        return copy((((c[2] & 15u) << 8) | c[1]) + 1, (c[2] >> 4) + 4u);
    case 0xFD:
        return copy(c[1] + 1u, c[2] + 20u);
    case 0xFE:
        return copy(((c[1] >> 4) + 1u) * 8, (c[1] & 15u) + 3);
    }
    return true;
}

// Decodes the codes behind the marker at stream[0].
inline ReferenceDecoded reference_decode(const uint8_t* stream, size_t length, bool embedded)
{
    ReferenceDecoded r{{}, 1, 0};
    bool ended = false;
    for (;;) {
        if (r.read_pos >= length) {
            r.warnings |= velpack::WARNING_NO_END_CODE;
            break;
        }
        const uint8_t* c = stream + r.read_pos;
        size_t available = length - r.read_pos;
        size_t size = reference_code_size(c, available);
        r.read_pos += size;
        if (size > available)
            continue;
        if (c[0] == 0xFF) {
            ended = true;
            break;
        }
        if (!reference_expand(c, r.bytes)) {
            r.warnings |= velpack::WARNING_BAD_BACK_REFERENCE;
            break;
        }
    }
    if (r.read_pos != length && !(embedded && ended))
        r.warnings |= velpack::WARNING_BAD_CODED_LENGTH;
    return r;
}
