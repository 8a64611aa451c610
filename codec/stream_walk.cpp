// The code walk: a stream read code by code with the decoder's own rules for
// sizes and damage, but without producing any output.
#include <cstdio>

#include "codec/decoder.h"
#include "codec/stream_format.h"
#include "codec/stream_walk.h"
#include "codec/velpack.h"

namespace velpack {

// Kind values follow the order of CODE_TABLE's rows, so the value is the index. One past the last
// row gives "UNKNOWN" instead of reading beyond the table.
const char* kind_name(Kind kind)
{
    unsigned i = unsigned(kind);
    return i < KIND_COUNT ? CODE_TABLE[i].name : "UNKNOWN";
}

// The checks of stream_error run once, here. If they fail, done_ is set and the first next()
// returns false without reading a code.
CodeWalk::CodeWalk(const uint8_t* stream, size_t length, DecodeOptions options)
    : stream_(stream), length_(length), options_(options),
      error_(stream_error(stream, length, options))
{
    done_ = error_ != Error::none;
}

// A cut code moves pos_ past the end of the input, because next() adds the code's full size, so
// the result is held to length_.
size_t CodeWalk::stream_size() const
{
    return pos_ < length_ ? pos_ : length_;
}

namespace {

// The fixed bytes, the first value and the step of a complete code.
void read_operands(const uint8_t* c, Code& code)
{
    // Replaces the pattern and its size together; the cases below pass one to three bytes.
    auto pattern = [&](std::initializer_list<uint8_t> bytes) {
        code.pattern_size = 0;
        for (uint8_t b : bytes)
            code.pattern[code.pattern_size++] = b;
    };
    // Reads up to c[4] with no bounds check, so next() calls this only for a code that is wholly
    // there. Literals, copies and the end code leave the pattern and step as they were.
    switch (c[0]) {
    case OP_NIBBLE_RUN:
        pattern({uint8_t(c[1] >> 4)});
        break;
    case OP_BYTE_RUN:
        pattern({c[2]});
        break;
    case OP_BYTE_UP:
        pattern({c[2]});
        code.step = 1;
        break;
    case OP_BYTE_DOWN:
        pattern({c[2]});
        code.step = -1;
        break;
    case OP_NIBBLE_PAIR_RUN:
        // The low nibble is the first byte of the pair: 0x21 gives 01 02.
        pattern({uint8_t(c[2] & 0x0F), uint8_t(c[2] >> 4)});
        break;
    case OP_PAIR_RUN:
    case OP_FIX2_INTERLEAVE:
        pattern({c[2], c[3]});
        break;
    case OP_TRIPLE_RUN:
    case OP_FIX3_INTERLEAVE:
        pattern({c[2], c[3], c[4]});
        break;
    case OP_FIX1_INTERLEAVE:
        pattern({c[2]});
        break;
    case OP_BYTE_STEP:
        pattern({c[2]});
        // The step byte is signed: 0xFF is a step of -1.
        code.step = int8_t(c[3]);
        break;
    case OP_WORD_STEP:
        pattern({c[2], c[3]});
        code.step = int8_t(c[4]);
        break;
    default:
        break;
    }
}

} // namespace

// Returns true for a cut code or a bad copy too, so the caller sees the damaged code before the
// walk ends.
bool CodeWalk::next(Code& code)
{
    if (done_)
        return false;
    // Also reached after a cut code. With 2 bytes left, a BYTE_RUN of 3 puts pos_ one past
    // length_, so finish() adds WARNING_BAD_CODED_LENGTH; input that stops between two codes gets
    // only the missing-end warning.
    if (pos_ >= length_) {
        warnings_ |= WARNING_NO_END_CODE;
        finish(false);
        return false;
    }
    const uint8_t* c = stream_ + pos_;
    size_t available = length_ - pos_;
    code = Code();
    code.offset = pos_;
    code.code = c[0];
    code.kind = Kind(kind_index(c[0]));
    code.stream_size = code_size_at(c, available);
    code.output_offset = output_;
    pos_ += code.stream_size;
    // Must come before the count and operands are read, as those bytes may lie past the input.
    if (code.stream_size > available) {
        code.cut = true; // the next call finds the end of the input
        return true;
    }
    code.count = count_of(c);
    code.output_size = code_output_size(c);
    read_operands(c, code);
    if (is_copy(c[0])) {
        code.distance = copy_distance_of(c);
        // output_ is still the output before this code. At output_ 8 a distance of 8 reaches the
        // first byte and is valid; 16 is not.
        if (code.distance > output_) {
            code.bad_reference = true;
            code.output_size = 0;
            warnings_ |= WARNING_BAD_BACK_REFERENCE;
            finish(false);
            return true;
        }
    }
    output_ += code.output_size;
    if (c[0] == OP_END)
        finish(true);
    return true;
}

// Expects pos_ to be past the last code already. Bytes left over are accepted only in an embedded
// stream that reached its end code.
void CodeWalk::finish(bool ended)
{
    done_ = true;
    if (pos_ != length_ && !(options_.embedded && ended))
        warnings_ |= WARNING_BAD_CODED_LENGTH;
}

// Returns the length of the whole text, as snprintf does, even when `capacity` truncated it; a
// formatting failure gives 0.
size_t write_operands(const Code& code, char* text, size_t capacity)
{
    const uint8_t* p = code.pattern;
    int size = 0;
    switch (code.cut ? Kind::end : code.kind) { // a cut code shows none, as the end code
    case Kind::literal:
        size = std::snprintf(text, capacity, "%u byte%s", code.count, code.count == 1 ? "" : "s");
        break;
    case Kind::nibble_run:
    case Kind::byte_run:
    case Kind::byte_up:
    case Kind::byte_down:
        size = std::snprintf(text, capacity, "value=0x%02X", p[0]);
        break;
    case Kind::nibble_pair_run:
    case Kind::pair_run:
        size = std::snprintf(text, capacity, "pair=%02X %02X", p[0], p[1]);
        break;
    case Kind::triple_run:
        size = std::snprintf(text, capacity, "group=%02X %02X %02X", p[0], p[1], p[2]);
        break;
    case Kind::fix1_interleave:
        size = std::snprintf(text, capacity, "fixed=%02X", p[0]);
        break;
    case Kind::fix2_interleave:
        size = std::snprintf(text, capacity, "fixed=%02X %02X", p[0], p[1]);
        break;
    case Kind::fix3_interleave:
        size = std::snprintf(text, capacity, "fixed=%02X %02X %02X", p[0], p[1], p[2]);
        break;
    case Kind::byte_step:
        size = std::snprintf(text, capacity, "start=0x%02X step=%d", p[0], code.step);
        break;
    case Kind::word_step:
        // The pattern holds the low byte first: 34 12 prints as 0x1234.
        size = std::snprintf(text, capacity, "start=0x%04X step=%d", p[0] | (p[1] << 8), code.step);
        break;
    case Kind::copy_far:
    case Kind::copy_long:
    case Kind::copy_stride8:
        size = std::snprintf(text, capacity, "distance=%u", code.distance);
        break;
    default:
        size = std::snprintf(text, capacity, "%s", "");
        break;
    }
    return size > 0 ? size_t(size) : 0;
}

// The longest operand text is far shorter than 64 characters, so the returned length needs no
// check.
std::string describe_operands(const Code& code)
{
    char text[64];
    write_operands(code, text, sizeof text);
    return text;
}

} // namespace velpack
