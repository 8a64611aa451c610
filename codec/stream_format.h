// The compressed stream, described once: a marker byte, one-byte codes with
// byte operands, and an end code. The decoder, the finders, the smallest-stream
// encoder and the code walk all read the table below; no code's limits or
// sizes are written anywhere else. The marker byte (MARKER) and the limit on
// plain data (MAX_PLAIN_SIZE) are public: velpack.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "codec/velpack.h"

namespace velpack {

// 0x00..0xEF: a literal run; the code byte is the run length less one.
constexpr uint8_t OP_LITERAL = 0x00;
constexpr uint8_t OP_LITERAL_LAST = 0xEF;

constexpr uint8_t OP_NIBBLE_RUN = 0xF0;      // b: (b & 15) + 3 bytes of b >> 4
constexpr uint8_t OP_BYTE_RUN = 0xF1;        // n, v: n + 4 bytes v
constexpr uint8_t OP_NIBBLE_PAIR_RUN = 0xF2; // n, v: n + 2 pairs (v & 15, v >> 4)
constexpr uint8_t OP_PAIR_RUN = 0xF3;        // n, a, b: n + 2 pairs
constexpr uint8_t OP_TRIPLE_RUN = 0xF4;      // n, a, b, c: n + 2 triples
constexpr uint8_t OP_FIX1_INTERLEAVE = 0xF5; // n, a, x[n + 4]: pairs (a, x)
constexpr uint8_t OP_FIX2_INTERLEAVE = 0xF6; // n, a, b, x[n + 3]: triples (a, b, x)
constexpr uint8_t OP_FIX3_INTERLEAVE = 0xF7; // n, a, b, c, x[n + 2]: quads (a, b, c, x)
constexpr uint8_t OP_BYTE_UP = 0xF8;         // n, v: n + 4 bytes v, v + 1 ...
constexpr uint8_t OP_BYTE_DOWN = 0xF9;       // n, v: n + 4 bytes v, v - 1 ...
constexpr uint8_t OP_BYTE_STEP = 0xFA;       // n, v, d: n + 5 bytes v, v + d ...
constexpr uint8_t OP_WORD_STEP = 0xFB;       // n, lo, hi, s: n + 3 LE words w, w + s ...
constexpr uint8_t OP_COPY_FAR = 0xFC;        // 12-bit distance - 1, 4-bit length - 4
constexpr uint8_t OP_COPY_LONG = 0xFD;       // distance - 1, length - 20
constexpr uint8_t OP_COPY_STRIDE8 = 0xFE;    // distance / 8 - 1 (high nibble), length - 3
constexpr uint8_t OP_END = 0xFF;

// Where a code keeps its count (repetitions, literal bytes or copy length),
// less the code's bias.
enum class CountField : uint8_t {
    NONE,         // the end code
    CODE_BYTE,    // literal runs: the code byte itself
    BYTE1,        // the byte after the code byte
    LOW_NIBBLE1,  // the low nibble of that byte
    HIGH_NIBBLE2, // the high nibble of the second operand byte
    BYTE2,        // the second operand byte
};

constexpr unsigned count_field_max(CountField field)
{
    return field == CountField::CODE_BYTE      ? OP_LITERAL_LAST
           : field == CountField::BYTE1        ? 0xFF
           : field == CountField::BYTE2        ? 0xFF
           : field == CountField::LOW_NIBBLE1  ? 0x0F
           : field == CountField::HIGH_NIBBLE2 ? 0x0F
                                               : 0;
}

// One row of CODE_TABLE: how a kind of code holds its count and what it
// may cover.
struct CodeRow {
    const char* name;
    CountField count_field;
    uint16_t min;   // the count that a count field of 0 stands for
    uint8_t group;  // plain bytes per count
    bool grows;     // one more stream byte per count (literals, interleaves)
    uint8_t size;   // stream bytes: all of them, or those besides one per count
    uint16_t window; // copies: the largest distance
    uint8_t stride;  // copies: distances are multiples of it

    // The largest count the code can hold.
    constexpr unsigned cap() const { return min + count_field_max(count_field); }
    // Stream bytes of the code with `count`, code byte included.
    constexpr unsigned code_size(unsigned count) const { return grows ? count + size : size; }
};

// One row per kind: literal runs first, then the codes 0xF0..0xFF in order.
inline constexpr CodeRow CODE_TABLE[] = {
    //  name               count field               min group grows size window stride
    {"LITERAL",          CountField::CODE_BYTE,      1,  1, true,  1, 0, 0},
    {"NIBBLE_RUN",       CountField::LOW_NIBBLE1,    3,  1, false, 2, 0, 0},
    {"BYTE_RUN",         CountField::BYTE1,          4,  1, false, 3, 0, 0},
    {"NIBBLE_PAIR_RUN",  CountField::BYTE1,          2,  2, false, 3, 0, 0},
    {"PAIR_RUN",         CountField::BYTE1,          2,  2, false, 4, 0, 0},
    {"TRIPLE_RUN",       CountField::BYTE1,          2,  3, false, 5, 0, 0},
    {"FIX1_INTERLEAVE",  CountField::BYTE1,          4,  2, true,  3, 0, 0},
    {"FIX2_INTERLEAVE",  CountField::BYTE1,          3,  3, true,  4, 0, 0},
    {"FIX3_INTERLEAVE",  CountField::BYTE1,          2,  4, true,  5, 0, 0},
    {"BYTE_UP",          CountField::BYTE1,          4,  1, false, 3, 0, 0},
    {"BYTE_DOWN",        CountField::BYTE1,          4,  1, false, 3, 0, 0},
    {"BYTE_STEP",        CountField::BYTE1,          5,  1, false, 4, 0, 0},
    {"WORD_STEP",        CountField::BYTE1,          3,  2, false, 5, 0, 0},
    {"COPY_FAR",         CountField::HIGH_NIBBLE2,   4,  1, false, 3, 4096, 1},
    {"COPY_LONG",        CountField::BYTE2,         20,  1, false, 3, 256, 1},
    {"COPY_STRIDE8",     CountField::LOW_NIBBLE1,    3,  1, false, 2, 128, 8},
    {"END",              CountField::NONE,           0,  0, false, 1, 0, 0},
};

// The row of the code byte `op`.
constexpr unsigned kind_index(uint8_t op)
{
    return op <= OP_LITERAL_LAST ? 0u : unsigned(op - OP_LITERAL_LAST);
}

// The public kinds are the table's rows, in its order.
static_assert(std::size(CODE_TABLE) == KIND_COUNT, "one row per kind");
static_assert(kind_index(OP_END) == unsigned(Kind::end) && unsigned(Kind::end) + 1 == KIND_COUNT,
              "the kinds in the table's order, the end code last");
constexpr const CodeRow& row_of(uint8_t op)
{
    return CODE_TABLE[kind_index(op)];
}

constexpr unsigned LITERAL_RUN_MAX = row_of(OP_LITERAL).cap();

// The largest code: OP_FIX1_INTERLEAVE at its cap.
constexpr unsigned CODE_SIZE_MAX =
    row_of(OP_FIX1_INTERLEAVE).code_size(row_of(OP_FIX1_INTERLEAVE).cap());

// The count that `field` of the complete code at `code` stands for.
constexpr unsigned count_in(CountField field, unsigned min, const uint8_t* code)
{
    switch (field) {
    case CountField::CODE_BYTE:
        return code[0] + min;
    case CountField::BYTE1:
        return code[1] + min;
    case CountField::LOW_NIBBLE1:
        return (code[1] & 0x0Fu) + min;
    case CountField::HIGH_NIBBLE2:
        return (code[2] >> 4) + min;
    case CountField::BYTE2:
        return code[2] + min;
    default:
        return 0;
    }
}

// The count of the complete code at `code`.
inline unsigned count_of(const uint8_t* code)
{
    const CodeRow& row = row_of(code[0]);
    return count_in(row.count_field, row.min, code);
}

// The same for a code byte known where it is written, which folds to a
// load and an add.
template <uint8_t OP>
inline unsigned count_as(const uint8_t* code)
{
    constexpr CountField field = row_of(OP).count_field;
    constexpr unsigned min = row_of(OP).min;
    return count_in(field, min, code);
}

// The distance of the complete copy code `op` at `code`.
constexpr unsigned copy_distance_in(uint8_t op, const uint8_t* code)
{
    switch (op) {
    case OP_COPY_FAR:
        return (((code[2] & 0x0Fu) << 8) | code[1]) + 1;
    case OP_COPY_LONG:
        return code[1] + 1u;
    default: // OP_COPY_STRIDE8
        return ((code[1] >> 4) + 1u) * row_of(OP_COPY_STRIDE8).stride;
    }
}

inline unsigned copy_distance_of(const uint8_t* code)
{
    return copy_distance_in(code[0], code);
}

constexpr bool is_copy(uint8_t op)
{
    return op >= OP_COPY_FAR && op <= OP_COPY_STRIDE8;
}

// The most stream bytes any code spends per plain byte it stands for,
// rounded up: each code costs the most per byte at its smallest count (a
// literal run of one byte takes two).
constexpr uint64_t most_stream_bytes_per_plain_byte()
{
    uint64_t most = 0;
    for (unsigned k = 0; k + 1 < KIND_COUNT; ++k) { // not the end code
        const CodeRow& row = CODE_TABLE[k];
        uint64_t plain = uint64_t(row.min) * row.group;
        uint64_t cost = (row.code_size(row.min) + plain - 1) / plain;
        most = cost > most ? cost : most;
    }
    return most;
}

// The longest a stream of `plain` bytes can be, whatever encoder made it:
// the marker, its codes, and the end code.
constexpr uint64_t longest_stream(uint64_t plain)
{
    return 1 + plain * most_stream_bytes_per_plain_byte() + row_of(OP_END).size;
}
static_assert(longest_stream(MAX_PLAIN_SIZE) == MAX_STREAM_SIZE, "the public bound is the table's");

} // namespace velpack
