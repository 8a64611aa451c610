// A floor for decoding this format, measured with LZ4's own decoder: a
// stream's codes written as an LZ4 block that asks for the same work (the
// same literal runs and the same copies, of the same lengths and
// distances), so that the best-tuned decoder at hand shows what those
// operations cost it. The block is built from LZ4's public block layout:
// sequences of a token (literal count and copy length less 4, a nibble
// each), more count bytes where a nibble is 15, the literals, a two-byte
// distance, more length bytes.
//
// Each code becomes the cheapest LZ4 work that writes its bytes:
// - a literal run: its bytes as literals;
// - a copy: a copy of the same distance and length;
// - a run of a group of 1 to 3 bytes: the first group as literals, then a
//   copy from the group's distance over the rest (how LZ4 writes runs);
// - a code LZ4 has nothing for (interleaves, steps): its bytes as literals,
//   which is less work than computing them;
// - a copy shorter than LZ4's 4 bytes: literals.
// So the block never asks LZ4 for more than the stream asks its decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/decoder.h"
#include "codec/stream_format.h"

namespace lz4_of_codes {

// One piece of work: `literals` plain bytes taken as they stand, or a copy
// of `length` bytes from `distance` back.
struct Work {
    uint32_t literals;
    uint32_t distance;
    uint32_t length;
};

constexpr uint32_t LZ4_MIN_COPY = 4;
// LZ4's rules for a block's end: the last 5 bytes are literals and the last
// copy starts at least 12 bytes before the end.
constexpr size_t LZ4_LAST_LITERALS = 5;
constexpr size_t LZ4_LAST_COPY_START = 12;

// The work of the well-formed stream `stream` (marker first, end code last).
inline std::vector<Work> work_of(const uint8_t* stream, size_t length)
{
    using namespace velpack;
    std::vector<Work> work;
    for (size_t pos = 1; pos < length && stream[pos] != OP_END;) {
        const uint8_t* code = stream + pos;
        const uint8_t op = code[0];
        const uint32_t out = uint32_t(code_output_size(code));
        const unsigned group = row_of(op).group;
        if (is_copy(op))
            work.push_back({0, copy_distance_of(code), out});
        else if (op >= OP_NIBBLE_RUN && op <= OP_TRIPLE_RUN)
            work.push_back({group, 0, 0}), work.push_back({0, group, out - group});
        else
            work.push_back({out, 0, 0});
        pos += code_size_at(code, length - pos);
    }
    return work;
}

inline void put_count(std::vector<uint8_t>& block, size_t rest)
{
    for (; rest >= 255; rest -= 255)
        block.push_back(255);
    block.push_back(uint8_t(rest));
}

// The LZ4 block that does `work` over `plain` (the bytes that work writes).
inline std::vector<uint8_t> block_of(const std::vector<Work>& work, const uint8_t* plain, size_t size)
{
    std::vector<uint8_t> block;
    size_t at = 0, literal_start = 0;
    auto sequence = [&](size_t copy_distance, size_t copy_length) {
        const size_t literals = at - literal_start;
        const size_t match_code = copy_length ? copy_length - LZ4_MIN_COPY : 0;
        block.push_back(uint8_t((literals < 15 ? literals : 15) << 4 |
                                (match_code < 15 ? match_code : 15)));
        if (literals >= 15)
            put_count(block, literals - 15);
        block.insert(block.end(), plain + literal_start, plain + at);
        if (copy_length == 0)
            return;
        block.push_back(uint8_t(copy_distance));
        block.push_back(uint8_t(copy_distance >> 8));
        if (match_code >= 15)
            put_count(block, match_code - 15);
    };
    for (const Work& w : work) {
        if (w.length == 0) {
            at += w.literals;
            continue;
        }
        size_t length = w.length;
        if (at + length > size - LZ4_LAST_LITERALS)
            length = at < size - LZ4_LAST_LITERALS ? size - LZ4_LAST_LITERALS - at : 0;
        if (length < LZ4_MIN_COPY || at + LZ4_LAST_COPY_START > size) {
            at += w.length; // as literals
            continue;
        }
        sequence(w.distance, length);
        at += length;
        literal_start = at;
        at += w.length - length; // a copy cut at the end leaves literals
    }
    sequence(0, 0); // the last literals
    return block;
}

} // namespace lz4_of_codes
