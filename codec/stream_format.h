// The compressed stream: a marker byte, one-byte codes with byte operands,
// and an end code.
#pragma once

#include <cstdint>

constexpr uint8_t COMPRESSED_MARK = 0x01;

// 0x00..0xEF: a literal run; the code byte is the run length less one.
constexpr uint8_t OP_LITERAL = 0x00;
constexpr uint8_t OP_LITERAL_LAST = 0xEF;
constexpr unsigned LITERAL_RUN_MAX = 240;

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

// Limits of the back-reference codes.
constexpr unsigned COPY_FAR_WINDOW = 4096;
constexpr unsigned COPY_FAR_MIN = 4;
constexpr unsigned COPY_FAR_MAX = 19;
constexpr unsigned COPY_LONG_WINDOW = 256;
constexpr unsigned COPY_LONG_MIN = 20;
constexpr unsigned COPY_LONG_MAX = 275;
constexpr unsigned COPY_STRIDE8_STEPS = 16;
constexpr unsigned COPY_STRIDE8_MIN = 3;
constexpr unsigned COPY_STRIDE8_MAX = 18;

// Both commands refuse inputs longer than this.
constexpr uint64_t INPUT_LIMIT = 0xFFFFFF;
