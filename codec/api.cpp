// The public functions: the limits and checks a caller may trip over, and
// the one place where running out of memory becomes an error value.
#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/best_encoder.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/stream_format.h"
#include "codec/velpack.h"

namespace velpack {

static_assert(MAX_PLAIN_SIZE == INPUT_LIMIT, "one limit");
static_assert(MARKER == COMPRESSED_MARK, "one marker");

const char* error_message(Error error)
{
    switch (error) {
    case Error::none:
        return "no error";
    case Error::out_of_memory:
        return "out of memory";
    case Error::input_too_large:
        return "input too large: the format holds at most 16,777,215 bytes of plain data";
    case Error::not_a_stream:
        return "not a compressed stream: it does not begin with the byte 0x01";
    case Error::empty_stream:
        return "empty input: there is no stream in it";
    }
    return "unknown error";
}

std::vector<const char*> warning_texts(unsigned warnings)
{
    std::vector<const char*> texts;
    if (warnings & WARNING_NO_END_CODE)
        texts.push_back("No end code found!");
    if (warnings & WARNING_BAD_BACK_REFERENCE)
        texts.push_back("Bad back-reference!");
    if (warnings & WARNING_BAD_CODED_LENGTH)
        texts.push_back("Bad coded length!");
    return texts;
}

Buffer::Buffer(Buffer&& other) noexcept : data_(other.data_), size_(other.size_)
{
    other.data_ = nullptr;
    other.size_ = 0;
}

Buffer& Buffer::operator=(Buffer&& other) noexcept
{
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
}

Buffer::~Buffer()
{
    std::free(data_);
}

uint8_t* Buffer::release()
{
    uint8_t* block = data_;
    data_ = nullptr;
    size_ = 0;
    return block;
}

Buffer Buffer::adopt(uint8_t* data, size_t size)
{
    Buffer b;
    b.data_ = data;
    b.size_ = size;
    return b;
}

// The output block keeps room to grow; a result keeps only its bytes (a
// program holding many small results would otherwise hold a mebibyte each).
static Buffer take_bytes(OutputBuffer& out)
{
    size_t size = out.pos;
    uint8_t* block = out.release();
    if (void* smaller = std::realloc(block, size == 0 ? 1 : size))
        block = static_cast<uint8_t*>(smaller);
    return Buffer::adopt(block, size);
}

// The first check of every decode and walk.
Error stream_error(const uint8_t* stream, size_t length, const DecodeOptions& options)
{
    if (length == 0)
        return Error::empty_stream;
    if (options.require_marker && stream[0] != COMPRESSED_MARK)
        return Error::not_a_stream;
    return Error::none;
}

Decoded decode(const uint8_t* stream, size_t length, DecodeOptions options)
{
    Decoded d;
    d.error = stream_error(stream, length, options);
    if (d.error != Error::none)
        return d;
    try {
        DecodeResult r = decode_block(stream, length, options.embedded);
        d.warnings = r.warnings;
        d.stream_size = r.read_pos < length ? r.read_pos : length;
        d.bytes = take_bytes(r.output);
    } catch (const std::bad_alloc&) {
        d = Decoded();
        d.error = Error::out_of_memory;
    }
    return d;
}

template <OutputBuffer (*ENCODER)(const uint8_t*, size_t)>
static Result run_encoder(const uint8_t* data, size_t length)
{
    Result r;
    if (length > MAX_PLAIN_SIZE) {
        r.error = Error::input_too_large;
        return r;
    }
    try {
        OutputBuffer out = ENCODER(data, length);
        r.bytes = take_bytes(out);
    } catch (const std::bad_alloc&) {
        r.error = Error::out_of_memory;
    }
    return r;
}

static OutputBuffer greedy(const uint8_t* data, size_t length)
{
    return encode_block(data, length, SEARCH_FAST);
}

Result encode(const uint8_t* data, size_t length)
{
    return run_encoder<greedy>(data, length);
}

Result encode_smallest(const uint8_t* data, size_t length)
{
    return run_encoder<encode_best>(data, length);
}

GreedyCheck check_greedy(const uint8_t* stream, size_t length, DecodeOptions options)
{
    GreedyCheck check;
    // A walk first: it finds damage and the content's size without the
    // memory of decoding, which content too large to repack never needs.
    CodeWalk walk(stream, length, options);
    check.error = walk.error();
    if (check.error != Error::none)
        return check;
    for (Code code; walk.next(code);) {
    }
    check.warnings = walk.warnings();
    check.stream_size = walk.stream_size();
    check.plain_size = walk.output_size();
    if (check.warnings != 0)
        return check;
    if (check.plain_size > MAX_PLAIN_SIZE) {
        check.error = Error::input_too_large;
        return check;
    }
    Decoded plain = decode(stream, check.stream_size, options);
    Result again = plain ? encode(plain.data(), plain.size()) : Result{plain.error, Buffer()};
    check.error = again.error;
    check.greedy = again && again.size() == check.stream_size &&
                   std::memcmp(again.data(), stream, check.stream_size) == 0;
    return check;
}

} // namespace velpack
