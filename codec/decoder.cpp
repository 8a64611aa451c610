#include "codec/decoder.h"

#include <cstring>
#include <utility>

#include "codec/stream_format.h"

namespace velpack {

// The table's sizes of the codes 0xF0..0xFF, laid out for the decoding
// loop: the whole size of a fixed-size code (0 where it grows), and what a
// growing code adds to its count byte.
struct CodeSizes {
    uint8_t fixed[16];
    uint8_t beside_count[16];
};

static constexpr CodeSizes make_code_sizes()
{
    CodeSizes sizes{};
    for (unsigned i = 0; i < 16; ++i) {
        const CodeSpec& spec = spec_of(uint8_t(OP_NIBBLE_RUN + i));
        sizes.fixed[i] = spec.grows ? 0 : spec.size;
        sizes.beside_count[i] = uint8_t(spec.grows ? spec.code_size(spec.min) : 0);
    }
    return sizes;
}

static constexpr CodeSizes CODE_SIZES = make_code_sizes();

// When an interleave code's count byte lies past the end the count is taken
// as 0, which makes the code too long all the same.
size_t code_size_at(const uint8_t* code, size_t available)
{
    uint8_t op = code[0];
    if (op <= OP_LITERAL_LAST)
        return spec_of(OP_LITERAL).code_size(count_as<OP_LITERAL>(code));
    size_t size = CODE_SIZES.fixed[op - OP_NIBBLE_RUN];
    if (size == 0)
        size = (available > 1 ? size_t(code[1]) : 0) + CODE_SIZES.beside_count[op - OP_NIBBLE_RUN];
    return size;
}

// Copies `count` bytes in 16-byte blocks, which may write up to 15 bytes
// past the end (the output's free room holds them) and read as far past it
// when the source has that room; otherwise exactly.
static void copy_blocks(uint8_t* dst, const uint8_t* src, size_t count, size_t src_room)
{
    size_t rounded = (count + 15) & ~size_t(15);
    if (rounded > src_room) {
        std::memcpy(dst, src, count);
        return;
    }
    for (size_t i = 0; i < count; i += 16)
        std::memcpy(dst + i, src + i, 16);
}

// Repeats the `group` bytes already at dst `count` times in all (the first
// copy included), doubling the copied span so that long runs take few calls.
static size_t repeat_group(uint8_t* dst, size_t group, size_t count)
{
    size_t total = group * count;
    size_t done = group;
    while (done < total) {
        size_t chunk = done < total - done ? done : total - done;
        std::memcpy(dst + done, dst, chunk);
        done += chunk;
    }
    return count;
}

// Appends `length` bytes copied from `distance` bytes back, with the meaning
// of a byte-by-byte copy: a distance below the length repeats the last
// `distance` bytes. Returns false when the source starts before the output.
static bool copy_back(OutputBuffer& out, size_t distance, size_t length)
{
    if (distance > out.pos)
        return false;
    uint8_t* dst = out.base + out.pos;
    const uint8_t* src = dst - distance;
    if (distance >= 16) {
        // Blocks no longer than the distance keep the byte-by-byte meaning;
        // the overshoot reads only bytes already in the block.
        for (size_t i = 0; i < length; i += 16)
            std::memcpy(dst + i, src + i, 16);
    } else if (distance >= length) {
        std::memcpy(dst, src, length);
    } else {
        // The output from src on has period `distance`, so every span whose
        // length is a multiple of it can be copied as a block.
        size_t done = 0;
        size_t span = distance;
        while (done < length) {
            size_t chunk = span < length - done ? span : length - done;
            std::memcpy(dst + done, src, chunk);
            done += chunk;
            span = distance + done;
        }
    }
    out.pos += length;
    return true;
}

// Groups of FIXED repeated bytes, each followed by its own free byte.
template <size_t FIXED>
static size_t put_interleave(uint8_t* dst, const uint8_t* fixed, const uint8_t* free_bytes,
                             size_t groups)
{
    for (size_t i = 0; i < groups; ++i, dst += FIXED + 1) {
        for (size_t j = 0; j < FIXED; ++j)
            dst[j] = fixed[j];
        dst[FIXED] = free_bytes[i];
    }
    return groups;
}

// `count` bytes from `value` on, each `step` more than the one before.
static size_t put_byte_steps(uint8_t* dst, uint8_t value, uint8_t step, size_t count)
{
    for (size_t i = 0; i < count; ++i, value = uint8_t(value + step))
        dst[i] = value;
    return count;
}

// Carries out one complete code (all its bytes lie inside the input, and
// `available` stream bytes start at it). Returns false for a back-reference
// that reaches before the output.
static bool expand_code(const uint8_t* code, size_t available, OutputBuffer& out)
{
    uint8_t op = code[0];
    uint8_t* dst = out.base + out.pos;
    if (op <= OP_LITERAL_LAST) {
        size_t count = count_as<OP_LITERAL>(code);
        copy_blocks(dst, code + 1, count, available - 1);
        out.pos += count;
        return true;
    }
    size_t count;
    switch (op) {
    case OP_NIBBLE_RUN:
        count = count_as<OP_NIBBLE_RUN>(code);
        std::memset(dst, code[1] >> 4, count);
        break;
    case OP_BYTE_RUN:
        count = count_as<OP_BYTE_RUN>(code);
        std::memset(dst, code[2], count);
        break;
    case OP_NIBBLE_PAIR_RUN:
        dst[0] = code[2] & 0x0F;
        dst[1] = code[2] >> 4;
        count = 2 * repeat_group(dst, 2, count_as<OP_NIBBLE_PAIR_RUN>(code));
        break;
    case OP_PAIR_RUN:
        std::memcpy(dst, code + 2, 2);
        count = 2 * repeat_group(dst, 2, count_as<OP_PAIR_RUN>(code));
        break;
    case OP_TRIPLE_RUN:
        std::memcpy(dst, code + 2, 3);
        count = 3 * repeat_group(dst, 3, count_as<OP_TRIPLE_RUN>(code));
        break;
    case OP_FIX1_INTERLEAVE:
        count = 2 * put_interleave<1>(dst, code + 2, code + 3, count_as<OP_FIX1_INTERLEAVE>(code));
        break;
    case OP_FIX2_INTERLEAVE:
        count = 3 * put_interleave<2>(dst, code + 2, code + 4, count_as<OP_FIX2_INTERLEAVE>(code));
        break;
    case OP_FIX3_INTERLEAVE:
        count = 4 * put_interleave<3>(dst, code + 2, code + 5, count_as<OP_FIX3_INTERLEAVE>(code));
        break;
    case OP_BYTE_UP:
        count = put_byte_steps(dst, code[2], 1, count_as<OP_BYTE_UP>(code));
        break;
    case OP_BYTE_DOWN:
        count = put_byte_steps(dst, code[2], 0xFF, count_as<OP_BYTE_DOWN>(code));
        break;
    case OP_BYTE_STEP:
        count = put_byte_steps(dst, code[2], code[3], count_as<OP_BYTE_STEP>(code));
        break;
    case OP_WORD_STEP: {
        count = count_as<OP_WORD_STEP>(code);
        uint16_t word = uint16_t(code[2] | (code[3] << 8));
        uint16_t step = uint16_t(int16_t(int8_t(code[4])));
        for (size_t i = 0; i < count; ++i, word = uint16_t(word + step)) {
            dst[2 * i] = uint8_t(word);
            dst[2 * i + 1] = uint8_t(word >> 8);
        }
        count *= 2;
        break;
    }
    case OP_COPY_FAR:
        return copy_back(out, copy_distance_of(code), count_as<OP_COPY_FAR>(code));
    case OP_COPY_LONG:
        return copy_back(out, copy_distance_of(code), count_as<OP_COPY_LONG>(code));
    case OP_COPY_STRIDE8:
        return copy_back(out, copy_distance_of(code), count_as<OP_COPY_STRIDE8>(code));
    default:
        count = 0;
        break;
    }
    out.pos += count;
    return true;
}

DecodeResult decode_block(const uint8_t* stream, size_t length, bool embedded)
{
    // The state stays in locals, which the loop keeps in registers.
    OutputBuffer out;
    size_t read_pos = 1;
    unsigned warnings = 0;
    bool ended = false;
    for (;;) {
        if (read_pos >= length) {
            warnings |= WARNING_NO_END_CODE;
            break;
        }
        out.make_room();
        const uint8_t* code = stream + read_pos;
        size_t available = length - read_pos;
        size_t size = code_size_at(code, available);
        read_pos += size;
        if (size > available)
            continue; // a code cut off by the end appends nothing
        if (code[0] == OP_END) {
            ended = true;
            break;
        }
        if (!expand_code(code, available, out)) {
            warnings |= WARNING_BAD_BACK_REFERENCE;
            break;
        }
    }
    if (read_pos != length && !(embedded && ended))
        warnings |= WARNING_BAD_CODED_LENGTH;
    return DecodeResult{std::move(out), read_pos, warnings};
}

} // namespace velpack
