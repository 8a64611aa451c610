// velpack: the compressed data of 'Legend of Mana' (PSX), on memory.
//
// The whole public C++ interface of the codec library. It never reads or
// writes a file, prints, or ends the process: every failure comes back as an
// Error value, and every result owns its bytes.
//
//   velpack::Result packed = velpack::encode(data, size);      // as velpack -e
//   if (!packed) { report(packed.message()); }
//   velpack::Decoded plain = velpack::decode(packed.data(), packed.size());
//
// Thread safety: every function may run on many threads at once; nothing is
// shared between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "velpack_c.h"

#if defined(_WIN32) && defined(VELPACK_SHARED_BUILD)
#define VELPACK_API __declspec(dllexport)
#elif defined(__GNUC__)
#define VELPACK_API __attribute__((visibility("default")))
#else
#define VELPACK_API
#endif

namespace velpack {

// The format's limit on plain data: both encoders refuse more.
constexpr size_t MAX_PLAIN_SIZE = VELPACK_MAX_PLAIN_SIZE;

// Every stream begins with this byte.
constexpr uint8_t MARKER = VELPACK_MARKER;

// The longest stream of MAX_PLAIN_SIZE plain bytes, whatever encoder made it.
constexpr uint64_t MAX_STREAM_SIZE = VELPACK_MAX_STREAM_SIZE;

// What went wrong. The numbers are stable (the C interface uses them too).
enum class Error : int {
    none = 0,
    out_of_memory = 1,   // an allocation failed; nothing is left allocated
    input_too_large = 2, // plain data over MAX_PLAIN_SIZE bytes
    not_a_stream = 3,    // the first byte is not MARKER
    empty_stream = 4,    // no bytes at all where a stream was expected
};

// A sentence a program can show its user, such as "out of memory".
VELPACK_API const char* error_message(Error error);

// Damage found while decoding. Not failures: the output is complete up to
// where the damage lies, exactly as velpack -d writes it.
enum Warning : unsigned {
    WARNING_NO_END_CODE = 1u << 0,        // the input ended before an end code
    WARNING_BAD_CODED_LENGTH = 1u << 1,   // decoding did not stop at the stream's end
    WARNING_BAD_BACK_REFERENCE = 1u << 2, // a copy reached before the output's start
};

// The warnings' texts as velpack prints them after "WARNING: ", in the
// order it prints them.
VELPACK_API std::vector<const char*> warning_texts(unsigned warnings);

// A block of bytes the library made, moved rather than copied. It converts
// to a std::vector on request.
class VELPACK_API Buffer {
public:
    Buffer() = default;
    Buffer(Buffer&& other) noexcept;
    Buffer& operator=(Buffer&& other) noexcept;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer();

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const uint8_t* begin() const { return data_; }
    const uint8_t* end() const { return data_ + size_; }
    uint8_t operator[](size_t i) const { return data_[i]; }
    std::vector<uint8_t> to_vector() const { return std::vector<uint8_t>(begin(), end()); }

    // Hands the block over; the caller frees it with std::free.
    uint8_t* release();
    // Takes over a block from std::malloc.
    static Buffer adopt(uint8_t* data, size_t size);

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// The outcome of an encode: the stream, or an error and no bytes.
struct Result {
    Error error = Error::none;
    Buffer bytes;

    explicit operator bool() const { return error == Error::none; }
    const char* message() const { return error_message(error); }
    const uint8_t* data() const { return bytes.data(); }
    size_t size() const { return bytes.size(); }
};

struct DecodeOptions {
    // Refuse input that does not begin with MARKER (Error::not_a_stream).
    // When false the first byte is skipped unread, whatever it holds.
    bool require_marker = true;
    // The stream sits inside a larger block (an archive, a disc image): it
    // ends at its end code, and bytes after it are not damage.
    bool embedded = false;
};

// The outcome of a decode: the plain bytes, the damage found, and how many
// input bytes the stream occupied (marker and end code included; for a
// stream cut off by the end of its input, the whole input).
struct Decoded {
    Error error = Error::none;
    Buffer bytes;
    unsigned warnings = 0; // Warning flags
    size_t stream_size = 0;

    explicit operator bool() const { return error == Error::none; }
    const char* message() const { return error_message(error); }
    const uint8_t* data() const { return bytes.data(); }
    size_t size() const { return bytes.size(); }
    bool clean() const { return error == Error::none && warnings == 0; }
};

// Decodes the stream at `stream`; a null pointer with length 0 is valid.
// Never reads outside [stream, stream + length).
VELPACK_API Decoded decode(const uint8_t* stream, size_t length, DecodeOptions options = {});

// Receives plain bytes from decode_to, in order, a piece at a time; it must
// not throw.
using Sink = void (*)(void* context, const uint8_t* bytes, size_t size);

// The outcome of decode_to: as Decoded, with the count of the bytes that
// went to the sink in place of the bytes.
struct DecodedTo {
    Error error = Error::none;
    unsigned warnings = 0; // Warning flags
    size_t stream_size = 0;
    size_t plain_size = 0;

    explicit operator bool() const { return error == Error::none; }
    const char* message() const { return error_message(error); }
};

// Decodes as decode() does, to the same bytes, warnings and errors, but
// hands the bytes to `sink` as they are made, in pieces of up to a quarter
// mebibyte, instead of holding them whole: it needs about a mebibyte of
// memory whatever the output's size. Nothing reaches the sink on an error.
VELPACK_API DecodedTo decode_to(const uint8_t* stream, size_t length, Sink sink, void* context,
                                DecodeOptions options = {});

// Decodes as decode() does, to the same bytes, warnings and errors, into
// the caller's `block` of `capacity` bytes, for a host that owns its
// memory. The result's plain_size is the size the whole output needs: when
// it is more than `capacity`, the block holds the output's first `capacity`
// bytes and a block of plain_size bytes takes it all. Bytes of the block
// past the output may be overwritten. The only allocation is a window of a
// quarter mebibyte, made for the last two kibibytes of a block or past its
// end, so out_of_memory may come after some bytes were written.
VELPACK_API DecodedTo decode_into(const uint8_t* stream, size_t length, uint8_t* block,
                                  size_t capacity, DecodeOptions options = {});

// A host's own threads, for the blocks of an input: `run` calls
// task(work, i) once for every i in [0, count), on any of the host's
// threads, in any order and at the same time or not, and returns once every
// call has returned; it must not throw (the tasks never do). A host that encodes many inputs
// at once can give them all one runner, so that a thread whose input is done
// takes blocks of another instead of waiting.
struct TaskRunner {
    void (*run)(void* host, size_t count, void (*task)(void* work, size_t i), void* work) = nullptr;
    void* host = nullptr;
};

struct EncodeOptions {
    // Threads that may share one input, in blocks; the stream is byte for
    // byte the same for any number. 0 means one per core.
    unsigned threads = 1;
    // Where the blocks run: if `run` is set, on the host's runner, the
    // input cut as for `threads` threads; otherwise on threads the encoder
    // starts and ends itself.
    TaskRunner runner;
};

// The greedy encoder: byte for byte what velpack -e writes.
VELPACK_API Result encode(const uint8_t* data, size_t length, EncodeOptions options = {});

// The smallest stream the format can express for the data; deterministic.
VELPACK_API Result encode_smallest(const uint8_t* data, size_t length,
                                   EncodeOptions options = {});

// The two encoders, as the C interface numbers them.
enum class Encoder : int {
    greedy = 0,   // encode
    smallest = 1, // encode_smallest
};

// The threads `encoder` keeps busy on `length` bytes when it may use
// `threads` (0: one per core): one per block it cuts the input into, at
// most `threads`, and 1 for an input it keeps to one thread (or refuses).
// A host that shares its threads among many inputs asks this rather than
// guess the encoders' block sizes.
VELPACK_API unsigned threads_worth_using(Encoder encoder, size_t length, unsigned threads = 0);

// One code of a stream, as a listing or an inspector shows it.
enum class Kind : uint8_t {
    literal,
    nibble_run,
    byte_run,
    nibble_pair_run,
    pair_run,
    triple_run,
    fix1_interleave,
    fix2_interleave,
    fix3_interleave,
    byte_up,
    byte_down,
    byte_step,
    word_step,
    copy_far,
    copy_long,
    copy_stride8,
    end,
};
// Kinds of code; every Kind is below it.
constexpr unsigned KIND_COUNT = VELPACK_KIND_COUNT;

// "LITERAL", "NIBBLE_RUN" ... "END".
VELPACK_API const char* kind_name(Kind kind);

struct Code {
    size_t offset = 0;        // of the code byte in the stream
    uint8_t code = 0;         // the code byte
    Kind kind = Kind::end;
    size_t stream_size = 0;   // stream bytes of the code, code byte included
    size_t output_offset = 0; // where its output starts in the plain data
    size_t output_size = 0;   // plain bytes it writes (0 for a cut or bad code)
    bool cut = false;         // runs past the end of the input: writes nothing
    bool bad_reference = false; // a copy from before the output's start

    // Operands, as the kind uses them (0 where it has none):
    unsigned count = 0;    // repetitions of the pattern, literal bytes, or copy length
    unsigned distance = 0; // copies: bytes back
    int step = 0;          // byte and word sequences
    uint8_t pattern[3] = {0, 0, 0}; // runs: the repeated group; interleaves: the fixed bytes;
                                    // sequences: the first byte (word: low, high)
    unsigned pattern_size = 0;
};

// The operands of a code in words, as `velkit list` prints them
// ("value=0x41", "distance=6", "start=0x0100 step=-1" ...).
VELPACK_API std::string describe_operands(const Code& code);

// Walks a stream code by code without decoding it, so even a stream of
// enormous output costs no memory:
//
//   velpack::CodeWalk walk(stream, length);
//   for (velpack::Code c; walk.next(c);) ...
//   walk.warnings(), walk.stream_size()   // once next() has said false
//
// It finds the same damage as decode(), with the same options.
class VELPACK_API CodeWalk {
public:
    CodeWalk(const uint8_t* stream, size_t length, DecodeOptions options = {});

    // Error::not_a_stream or empty_stream when there is nothing to walk.
    Error error() const { return error_; }
    // The next code, or false once the walk is over.
    bool next(Code& code);
    unsigned warnings() const { return warnings_; }
    size_t stream_size() const;
    size_t output_size() const { return output_; }

private:
    void finish(bool ended);

    const uint8_t* stream_;
    size_t length_;
    DecodeOptions options_;
    Error error_ = Error::none;
    size_t pos_ = 1;
    size_t output_ = 0;
    unsigned warnings_ = 0;
    bool done_ = false;
};

// Whether a stream is exactly what the greedy encoder makes of its own
// decoded content, so that repacking an unchanged file reproduces it.
struct GreedyCheck {
    Error error = Error::none; // input_too_large: the content cannot be repacked
    bool greedy = false;
    unsigned warnings = 0;     // a damaged stream is never greedy
    size_t stream_size = 0;
    size_t plain_size = 0;

    explicit operator bool() const { return error == Error::none; }
};
VELPACK_API GreedyCheck check_greedy(const uint8_t* stream, size_t length,
                                     DecodeOptions options = {});

// Streams inside a larger block (an archive, a disc image): every offset
// that is a multiple of `align` and holds the marker is tried as an embedded
// stream, and kept when it decodes without damage to at least `min_size`
// plain bytes. Where kept streams overlap, one is reported: the likeliest
// (see Verdict), then the greedy one, then the longest.
struct ScanOptions {
    size_t align = 1;     // 2048: streams start on disc sectors
    size_t min_size = 64; // plain bytes
    unsigned threads = 1; // candidates tried at once; the result is the same for any number
    // For a progress line: called now and then (from the scan's threads, one
    // call at a time) with the bytes of the image judged so far and the
    // likely streams found in them, before overlaps are settled.
    void (*progress)(void* context, size_t bytes_done, size_t likely_found) = nullptr;
    void* progress_context = nullptr;
};

// How much a found stream looks like one an encoder wrote: likely (an
// encoder's exact stream of its content, LIKELY_STREAM_SIZE bytes or more),
// weak (such a stream, but smaller: random bytes make some on unaligned
// scans), unlikely (no encoder's stream).
enum class Verdict : int { likely = 0, weak = 1, unlikely = 2 };
VELPACK_API const char* verdict_name(Verdict verdict); // "likely", "weak", "unlikely"

// An unaligned scan of 200 MB of random bytes finds some 750 greedy
// streams, all under 600 stream bytes (most are one literal run, or one run
// of a byte).
constexpr size_t LIKELY_STREAM_SIZE = 1024;

struct FoundStream {
    size_t offset = 0;
    size_t stream_size = 0; // bytes it occupies, marker to end code
    size_t plain_size = 0;
    size_t codes = 0;       // end code included
    // Exactly what the greedy encoder makes of its content. Evidence of a
    // real stream once it holds more than a few codes: random bytes that
    // decode cleanly rarely re-encode to themselves, but a single literal
    // run and the end code often do.
    bool greedy = false;
    // Not greedy, but exactly what the smallest-stream encoder (encode_smallest,
    // velkit's --best and --fit) makes of its content. Random bytes make a
    // few small ones, as they make small greedy ones: 6 in 64 MiB of them
    // scanned unaligned, none of more than 250 bytes.
    bool smallest = false;
    Verdict verdict = Verdict::unlikely;
};

struct ScanResult {
    Error error = Error::none;
    std::vector<FoundStream> streams; // by offset
    size_t candidates = 0;            // offsets tried

    explicit operator bool() const { return error == Error::none; }
};

VELPACK_API ScanResult scan(const uint8_t* image, size_t length, ScanOptions options = {});

} // namespace velpack
