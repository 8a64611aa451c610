/*
 * Holds the byte-level arithmetic that both directions of the format must agree on:
 * variable-length integers, the 256-entry instruction table and the window checksum. The integer
 * functions mirror each other, and the size count must match what is written because address modes
 * are chosen by it. Apart from the table, built once and then only read, nothing is kept between
 * calls.
 */
#include "patch/vcdiff_format.h"

namespace velpack {
namespace vcdiff {

// Zero still takes one byte; 127 takes one and 128 takes two.
size_t integer_size(uint64_t value)
{
    size_t size = 1;
    while (value >>= 7)
        ++size;
    return size;
}

void put_integer(std::vector<uint8_t>& out, uint64_t value)
{
    uint8_t digits[MAX_INTEGER_BYTES];
    size_t n = 0;
    // Digits come out lowest first, so they are stored and then appended backwards: 300 gives 44
    // and 2, written as 0x82 0x2C.
    do {
        digits[n++] = uint8_t(value & 0x7F);
        value >>= 7;
    } while (value);
    while (n > 1)
        out.push_back(uint8_t(digits[--n] | 0x80));
    out.push_back(digits[0]);
}

// On failure neither `at` nor `value` has changed; on success `at` is just past the last digit.
bool get_integer(const uint8_t*& at, const uint8_t* end, uint64_t& value)
{
    uint64_t result = 0;
    for (const uint8_t* p = at; p < end; ++p) {
        if (result >> 57)
            return false; // another 7 bits would not fit
        result = (result << 7) | (*p & 0x7F);
        if (!(*p & 0x80)) {
            at = p + 1;
            value = result;
            return true;
        }
    }
    return false;
}

namespace {

// The order of the loops is the format: an entry's position is its code. The parts fill 1 + 18 +
// 144 + 84 + 9 = 256 entries.
std::array<Code, 256> build_default_table()
{
    std::array<Code, 256> table{};
    size_t i = 0;
    table[i++].first = {RUN, 0, 0};
    for (unsigned size = 0; size <= 17; ++size)
        table[i++].first = {ADD, uint8_t(size), 0};
    for (unsigned mode = 0; mode < MODE_COUNT; ++mode) {
        table[i++].first = {COPY, 0, uint8_t(mode)};
        for (unsigned size = 4; size <= 18; ++size)
            table[i++].first = {COPY, uint8_t(size), uint8_t(mode)};
    }
    for (unsigned mode = 0; mode < MODE_COUNT; ++mode) {
        const bool near_or_self = mode < FIRST_SAME_MODE;
        for (unsigned add = 1; add <= 4; ++add)
            for (unsigned copy = 4; copy <= (near_or_self ? 6u : 4u); ++copy)
                table[i++] = {{ADD, uint8_t(add), 0}, {COPY, uint8_t(copy), uint8_t(mode)}};
    }
    for (unsigned mode = 0; mode < MODE_COUNT; ++mode)
        table[i++] = {{COPY, 4, uint8_t(mode)}, {ADD, 1, 0}};
    return table;
}

} // namespace

const std::array<Code, 256>& default_code_table()
{
    static const std::array<Code, 256> table = build_default_table();
    return table;
}

uint32_t adler32(uint32_t adler, const uint8_t* data, size_t size)
{
    constexpr uint32_t MOD = 65521;
    constexpr size_t NMAX = 5552; // the most bytes before the sums could overflow 32 bits
    constexpr size_t BLOCK = 16;
    uint32_t a = adler & 0xFFFF, b = adler >> 16;
    while (size) {
        size_t n = size < NMAX ? size : NMAX;
        size -= n;
        // Sixteen bytes at a time: b gains 16 a's and each byte weighted by
        // how many of the block's sums it is in.
        for (; n >= BLOCK; n -= BLOCK, data += BLOCK) {
            uint32_t sum = 0, weighted = 0;
            for (size_t i = 0; i < BLOCK; ++i) {
                sum += data[i];
                weighted += uint32_t(BLOCK - i) * data[i];
            }
            // b must take the old a, before this block's bytes are added to it.
            b += a * BLOCK + weighted;
            a += sum;
        }
        while (n--) {
            a += *data++;
            b += a;
        }
        a %= MOD;
        b %= MOD;
    }
    return (b << 16) | a;
}

} // namespace vcdiff
} // namespace velpack
