#include "codec/decoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/stream_format.h"
#include "shell/files.h"

// Stream bytes that each code F0..FF occupies, code byte included; 0 for
// the interleave codes, whose size depends on their count.
static const uint8_t CODE_SIZE[16] = {2, 3, 3, 4, 5, 0, 0, 0, 3, 3, 4, 5, 3, 3, 2, 1};

// When an interleave code's count byte lies past the end the count is taken
// as 0, which makes the code too long all the same.
size_t code_size_at(const uint8_t* code, size_t available)
{
    uint8_t op = code[0];
    if (op <= OP_LITERAL_LAST)
        return size_t(op) + 2;
    size_t size = CODE_SIZE[op - OP_NIBBLE_RUN];
    if (size == 0)
        size = (available > 1 ? size_t(code[1]) : 0) + 7;
    return size;
}

size_t code_output_size(const uint8_t* code)
{
    uint8_t op = code[0];
    if (op <= OP_LITERAL_LAST)
        return size_t(op) + 1;
    size_t n = op == OP_END ? 0 : code[1];
    switch (op) {
    case OP_NIBBLE_RUN:
    case OP_COPY_STRIDE8:
        return (n & 0x0F) + 3;
    case OP_BYTE_RUN:
    case OP_BYTE_UP:
    case OP_BYTE_DOWN:
        return n + 4;
    case OP_NIBBLE_PAIR_RUN:
    case OP_PAIR_RUN:
        return 2 * (n + 2);
    case OP_TRIPLE_RUN:
        return 3 * (n + 2);
    case OP_FIX1_INTERLEAVE:
        return 2 * (n + 4);
    case OP_FIX2_INTERLEAVE:
        return 3 * (n + 3);
    case OP_FIX3_INTERLEAVE:
        return 4 * (n + 2);
    case OP_BYTE_STEP:
        return n + 5;
    case OP_WORD_STEP:
        return 2 * (n + 3);
    case OP_COPY_FAR:
        return (code[2] >> 4) + size_t(COPY_FAR_MIN);
    case OP_COPY_LONG:
        return code[2] + size_t(COPY_LONG_MIN);
    default: // OP_END
        return 0;
    }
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
static void repeat_group(uint8_t* dst, size_t group, size_t count)
{
    size_t total = group * count;
    size_t done = group;
    while (done < total) {
        size_t chunk = done < total - done ? done : total - done;
        std::memcpy(dst + done, dst, chunk);
        done += chunk;
    }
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
static void put_interleave(uint8_t* dst, const uint8_t* fixed, const uint8_t* free_bytes,
                           size_t groups)
{
    for (size_t i = 0; i < groups; ++i, dst += FIXED + 1) {
        for (size_t j = 0; j < FIXED; ++j)
            dst[j] = fixed[j];
        dst[FIXED] = free_bytes[i];
    }
}

// Carries out one complete code (all its bytes lie inside the input, and
// `available` stream bytes start at it). Returns false for a back-reference
// that reaches before the output.
static bool expand_code(const uint8_t* code, size_t available, OutputBuffer& out)
{
    uint8_t op = code[0];
    uint8_t* dst = out.base + out.pos;
    if (op <= OP_LITERAL_LAST) {
        size_t count = size_t(op) + 1;
        copy_blocks(dst, code + 1, count, available - 1);
        out.pos += count;
        return true;
    }
    size_t count = code[1];
    switch (op) {
    case OP_NIBBLE_RUN:
        count = (code[1] & 0x0F) + 3;
        std::memset(dst, code[1] >> 4, count);
        break;
    case OP_BYTE_RUN:
        count += 4;
        std::memset(dst, code[2], count);
        break;
    case OP_NIBBLE_PAIR_RUN:
        dst[0] = code[2] & 0x0F;
        dst[1] = code[2] >> 4;
        repeat_group(dst, 2, count + 2);
        count = 2 * (count + 2);
        break;
    case OP_PAIR_RUN:
        std::memcpy(dst, code + 2, 2);
        repeat_group(dst, 2, count + 2);
        count = 2 * (count + 2);
        break;
    case OP_TRIPLE_RUN:
        std::memcpy(dst, code + 2, 3);
        repeat_group(dst, 3, count + 2);
        count = 3 * (count + 2);
        break;
    case OP_FIX1_INTERLEAVE:
        put_interleave<1>(dst, code + 2, code + 3, count + 4);
        count = 2 * (count + 4);
        break;
    case OP_FIX2_INTERLEAVE:
        put_interleave<2>(dst, code + 2, code + 4, count + 3);
        count = 3 * (count + 3);
        break;
    case OP_FIX3_INTERLEAVE:
        put_interleave<3>(dst, code + 2, code + 5, count + 2);
        count = 4 * (count + 2);
        break;
    case OP_BYTE_UP:
    case OP_BYTE_DOWN:
    case OP_BYTE_STEP: {
        uint8_t step = op == OP_BYTE_UP ? 1 : op == OP_BYTE_DOWN ? 0xFF : code[3];
        count += op == OP_BYTE_STEP ? 5 : 4;
        uint8_t value = code[2];
        for (size_t i = 0; i < count; ++i, value = uint8_t(value + step))
            dst[i] = value;
        break;
    }
    case OP_WORD_STEP: {
        count += 3;
        uint16_t word = uint16_t(code[2] | (code[3] << 8));
        uint16_t step = uint16_t(int16_t(int8_t(code[4])));
        for (size_t i = 0; i < count; ++i, word = uint16_t(word + step)) {
            dst[2 * i] = uint8_t(word);
            dst[2 * i + 1] = uint8_t(word >> 8);
        }
        count *= 2;
        break;
    }
    case OP_COPY_FAR: {
        size_t distance = ((size_t(code[2] & 0x0F) << 8) | code[1]) + 1;
        return copy_back(out, distance, (code[2] >> 4) + size_t(COPY_FAR_MIN));
    }
    case OP_COPY_LONG:
        return copy_back(out, size_t(code[1]) + 1, size_t(code[2]) + COPY_LONG_MIN);
    case OP_COPY_STRIDE8:
        return copy_back(out, ((code[1] >> 4) + size_t(1)) * 8,
                         (code[1] & 0x0F) + size_t(COPY_STRIDE8_MIN));
    default:
        count = 0;
        break;
    }
    out.pos += count;
    return true;
}

DecodeResult decode_block(const uint8_t* stream, size_t length)
{
    DecodeResult result{output_open(), 1, 0};
    size_t& read_pos = result.read_pos;
    for (;;) {
        if (read_pos >= length) {
            result.warnings |= DECODE_NO_END_CODE;
            break;
        }
        output_make_room(result.output);
        const uint8_t* code = stream + read_pos;
        size_t available = length - read_pos;
        size_t size = code_size_at(code, available);
        read_pos += size;
        if (size > available)
            continue; // a code cut off by the end appends nothing
        if (code[0] == OP_END)
            break;
        if (!expand_code(code, available, result.output)) {
            result.warnings |= DECODE_BAD_BACK_REFERENCE;
            break;
        }
    }
    if (read_pos != length)
        result.warnings |= DECODE_BAD_CODED_LENGTH;
    return result;
}

static void print_warning(const char* text)
{
    std::printf("WARNING: %s\n\n", text);
}

void decode_file(const char* in_path, char* out_path)
{
    std::printf("- decoding '%s'\n", in_path);
    size_t length = file_size_of(in_path);
    if (length <= 1)
        fail("File too small");
    if (length > INPUT_LIMIT)
        fail("File too big");
    uint8_t* stream = load_file(in_path, length);
    if (stream[0] != COMPRESSED_MARK)
        fail("File is not compressed");

    DecodeResult result = decode_block(stream, length);
    if (result.warnings & DECODE_NO_END_CODE)
        print_warning("No end code found!");
    if (result.warnings & DECODE_BAD_BACK_REFERENCE)
        print_warning("Bad back-reference!");
    if (result.warnings & DECODE_BAD_CODED_LENGTH)
        print_warning("Bad coded length!");

    save_file(out_path, result.output.base, result.output.pos);
    output_free(result.output);
    std::free(stream);
}
