// The public functions: the limits and checks a caller may trip over, and
// the one place where running out of memory becomes an error value.
#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/smallest_encoder.h"
#include "codec/decoder.h"
#include "codec/greedy_encoder.h"
#include "codec/greedy_threads.h"
#include "codec/greedy_check.h"
#include "codec/stream_format.h"
#include "codec/threads.h"
#include "codec/velpack.h"

namespace velpack {

namespace {

// A message put together at compile time, the format's values written into
// it from their constants: error_message hands out text it never allocates.
struct Message {
    char text[96] = {};
    size_t size = 0;

    constexpr Message& operator<<(const char* words)
    {
        while (*words != '\0')
            text[size++] = *words++;
        return *this;
    }
    // "16,777,215"
    constexpr Message& grouped(uint64_t number)
    {
        char digits[32] = {};
        size_t n = 0;
        do {
            if (n % 4 == 3)
                digits[n++] = ',';
            digits[n++] = char('0' + number % 10);
            number /= 10;
        } while (number != 0);
        while (n > 0)
            text[size++] = digits[--n];
        return *this;
    }
    // "0x01"
    constexpr Message& hex_byte(uint8_t byte)
    {
        const char* hex = "0123456789ABCDEF";
        *this << "0x";
        text[size++] = hex[byte >> 4];
        text[size++] = hex[byte & 15];
        return *this;
    }
};

constexpr Message too_large_message()
{
    Message m;
    m << "input too large: the format holds at most ";
    m.grouped(MAX_PLAIN_SIZE) << " bytes of plain data";
    return m;
}

constexpr Message not_a_stream_message()
{
    Message m;
    m << "not a compressed stream: it does not begin with the byte ";
    m.hex_byte(MARKER);
    return m;
}

constexpr Message TOO_LARGE = too_large_message();
constexpr Message NOT_A_STREAM = not_a_stream_message();

} // namespace

const char* error_message(Error error)
{
    switch (error) {
    case Error::none:
        return "no error";
    case Error::out_of_memory:
        return "out of memory";
    case Error::input_too_large:
        return TOO_LARGE.text;
    case Error::not_a_stream:
        return NOT_A_STREAM.text;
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

namespace {

// The output block keeps room to grow; a result keeps only its bytes (a
// program holding many small results would otherwise hold a mebibyte each).
Buffer take_bytes(OutputBuffer& out)
{
    size_t size = out.pos;
    uint8_t* block = out.release();
    if (void* smaller = std::realloc(block, size == 0 ? 1 : size))
        block = static_cast<uint8_t*>(smaller);
    return Buffer::adopt(block, size);
}

} // namespace

// The first check of every decode and walk.
Error stream_error(const uint8_t* stream, size_t length, const DecodeOptions& options)
{
    if (length == 0)
        return Error::empty_stream;
    if (options.require_marker && stream[0] != MARKER)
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

namespace {

// A decode whose bytes the decoder hands on, as `decode` (a call that
// gives a HandedOn) does it, in the public result.
template <typename Decode>
DecodedTo handed_on(const uint8_t* stream, size_t length, const DecodeOptions& options,
                    Decode decode)
{
    DecodedTo d;
    d.error = stream_error(stream, length, options);
    if (d.error != Error::none)
        return d;
    try {
        HandedOn r = decode();
        d.warnings = r.warnings;
        d.stream_size = r.read_pos < length ? r.read_pos : length;
        d.plain_size = r.plain_size;
    } catch (const std::bad_alloc&) {
        d.error = Error::out_of_memory; // the decoder's window
    }
    return d;
}

} // namespace

DecodedTo decode_to(const uint8_t* stream, size_t length, Sink sink, void* context,
                    DecodeOptions options)
{
    return handed_on(stream, length, options, [&] {
        return decode_windowed(stream, length, options.embedded, sink, context, HAND_ON_WINDOW);
    });
}

DecodedTo decode_into(const uint8_t* stream, size_t length, uint8_t* block, size_t capacity,
                      DecodeOptions options)
{
    return handed_on(stream, length, options, [&] {
        return decode_into_block(stream, length, options.embedded, block, capacity);
    });
}

namespace {

template <OutputBuffer (*ENCODER)(const uint8_t*, size_t, const Workers&)>
Result run_encoder(const uint8_t* data, size_t length, EncodeOptions options)
{
    Result r;
    if (length > MAX_PLAIN_SIZE) {
        r.error = Error::input_too_large;
        return r;
    }
    try {
        OutputBuffer out = ENCODER(data, length, Workers(threads_for(options.threads), options.runner));
        r.bytes = take_bytes(out);
    } catch (const std::bad_alloc&) {
        r.error = Error::out_of_memory;
    }
    return r;
}

OutputBuffer greedy(const uint8_t* data, size_t length, const Workers& workers)
{
    return encode_greedy(data, length, workers);
}

OutputBuffer smallest(const uint8_t* data, size_t length, const Workers& workers)
{
    return encode_best_shared(data, length, workers);
}

} // namespace

Result encode(const uint8_t* data, size_t length, EncodeOptions options)
{
    return run_encoder<greedy>(data, length, options);
}

Result encode_smallest(const uint8_t* data, size_t length, EncodeOptions options)
{
    return run_encoder<smallest>(data, length, options);
}

unsigned threads_worth_using(Encoder encoder, size_t length, unsigned threads)
{
    if (length > MAX_PLAIN_SIZE)
        return 1;
    unsigned usable = threads_for(threads);
    size_t blocks = encoder == Encoder::smallest ? best_blocks_for(length, usable)
                                                 : greedy_blocks_for(length, usable);
    return blocks < usable ? unsigned(blocks) : usable;
}

StreamShape walk_stream(const uint8_t* stream, size_t length, const DecodeOptions& options)
{
    CodeWalk walk(stream, length, options);
    // The greedy encoder flushes a literal run only at 240 bytes, before a
    // code, or at the end: a shorter run followed by another cannot be its
    // work, which tells most streams that are not greedy at no cost.
    bool may_be_greedy = true;
    size_t codes = 0;
    Code before;
    for (Code code; walk.next(code); before = code, ++codes)
        if (code.kind == Kind::literal && before.kind == Kind::literal &&
            before.count < LITERAL_RUN_MAX)
            may_be_greedy = false;
    return StreamShape{walk.warnings(), walk.stream_size(), walk.output_size(), codes,
                       may_be_greedy};
}

GreedyCheck finish_greedy_check(const uint8_t* stream, const StreamShape& shape,
                                const DecodeOptions& options)
{
    GreedyCheck check;
    check.warnings = shape.warnings;
    check.stream_size = shape.stream_size;
    check.plain_size = shape.plain_size;
    if (check.warnings != 0)
        return check;
    if (check.plain_size > MAX_PLAIN_SIZE) {
        check.error = Error::input_too_large;
        return check;
    }
    if (!shape.may_be_greedy)
        return check;
    Decoded plain = decode(stream, check.stream_size, options);
    check.error = plain.error;
    if (!plain)
        return check;
    try {
        check.greedy = encodes_to(plain.data(), plain.size(), stream, check.stream_size);
    } catch (const std::bad_alloc&) {
        check.error = Error::out_of_memory;
    }
    return check;
}

GreedyCheck check_greedy(const uint8_t* stream, size_t length, DecodeOptions options)
{
    // A walk first: it finds damage and the content's size without the
    // memory of decoding, which content too large to repack never needs.
    GreedyCheck check;
    check.error = stream_error(stream, length, options);
    if (check.error != Error::none)
        return check;
    return finish_greedy_check(stream, walk_stream(stream, length, options), options);
}

} // namespace velpack
