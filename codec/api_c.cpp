// The C interface: the C++ functions behind status codes. Nothing may
// escape as an exception, so every call catches whatever is left.
#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/stream_walk.h"
#include "codec/velpack.h"
#include "codec/velpack_c.h"

using namespace velpack;

// status_of and velpack_status_message cast between Error and velpack_status without a table, so a
// number changed on one side alone must stop the build.
static_assert(int(Error::out_of_memory) == VELPACK_OUT_OF_MEMORY, "same numbers");
static_assert(int(Error::input_too_large) == VELPACK_INPUT_TOO_LARGE, "same numbers");
static_assert(int(Error::not_a_stream) == VELPACK_NOT_A_STREAM, "same numbers");
static_assert(int(Error::empty_stream) == VELPACK_EMPTY_STREAM, "same numbers");
// Warning bits cross the interface as they are, in `warnings` fields and in velpack_warning_texts.
static_assert(WARNING_NO_END_CODE == VELPACK_WARNING_NO_END_CODE, "same flags");
static_assert(WARNING_BAD_CODED_LENGTH == VELPACK_WARNING_BAD_CODED_LENGTH, "same flags");
static_assert(WARNING_BAD_BACK_REFERENCE == VELPACK_WARNING_BAD_BACK_REFERENCE, "same flags");
// velpack_scan stores a verdict as a plain int and velpack_verdict_name casts it back, so both
// sides must number them alike.
static_assert(int(Verdict::likely) == VELPACK_LIKELY && int(Verdict::weak) == VELPACK_WEAK &&
                  int(Verdict::unlikely) == VELPACK_UNLIKELY,
              "the C verdicts are the library's");
static_assert(int(Encoder::greedy) == VELPACK_GREEDY && int(Encoder::smallest) == VELPACK_SMALLEST,
              "same encoders");

namespace {

DecodeOptions options_of(unsigned flags)
{
    DecodeOptions options;
    // This flag is inverted: it lifts a requirement, so flags of 0 demand the marker byte.
    options.require_marker = (flags & VELPACK_ANY_FIRST_BYTE) == 0;
    options.embedded = (flags & VELPACK_EMBEDDED) != 0;
    return options;
}

velpack_status status_of(Error error)
{
    return velpack_status(int(error));
}

// Data may be null only when there is none.
bool valid_input(const uint8_t* data, size_t length)
{
    return data != nullptr || length == 0;
}

// Overwrites the pointer without freeing it, so a buffer still holding a result must go through
// velpack_free before it is passed to another call.
void clear(velpack_buffer* buffer)
{
    std::memset(buffer, 0, sizeof *buffer);
}

// A code, one way and the other across the interface.
velpack_code c_code_of(const Code& c)
{
    velpack_code code;
    code.offset = c.offset;
    code.stream_size = c.stream_size;
    code.output_offset = c.output_offset;
    code.output_size = c.output_size;
    code.count = c.count;
    code.distance = c.distance;
    code.step = c.step;
    code.code = c.code;
    code.kind = uint8_t(c.kind);
    code.cut = c.cut;
    code.bad_reference = c.bad_reference;
    std::memcpy(code.pattern, c.pattern, sizeof code.pattern);
    // The count is narrowed to a byte here, while the pattern array above is copied whole,
    // whatever part of it is in use.
    code.pattern_size = uint8_t(c.pattern_size);
    return code;
}

// Needed because write_operands takes the C++ Code, while a C caller has only the copy that
// velpack_walk_next gave it.
Code code_of(const velpack_code& c)
{
    Code code;
    code.offset = c.offset;
    code.stream_size = c.stream_size;
    code.output_offset = c.output_offset;
    code.output_size = c.output_size;
    code.count = c.count;
    code.distance = c.distance;
    code.step = c.step;
    code.code = c.code;
    code.kind = Kind(c.kind);
    code.cut = c.cut != 0;
    code.bad_reference = c.bad_reference != 0;
    std::memcpy(code.pattern, c.pattern, sizeof code.pattern);
    code.pattern_size = c.pattern_size;
    return code;
}

// Moves the block to the caller without copying. It came from realloc in take_bytes, which is why
// velpack_free can give it to std::free.
void hand_over(Buffer& bytes, velpack_buffer* out)
{
    // The size must be read first, because release() sets it to 0.
    out->size = bytes.size();
    out->data = bytes.release();
    // take_bytes keeps a 1-byte block even for an empty result. It is freed here, so that size 0
    // goes with a null pointer.
    if (out->size == 0) {
        std::free(out->data);
        out->data = nullptr;
    }
}

} // namespace

extern "C" {

const char* velpack_status_message(velpack_status status)
{
    // This status belongs to the C interface alone and error_message has no text for it, so it is
    // answered before the cast.
    if (status == VELPACK_INVALID_ARGUMENT)
        return "invalid argument: a null pointer where data or a result was expected";
    return error_message(Error(int(status)));
}

// Returns how many texts there are, not how many were written: with three warnings and a capacity
// of 2, two are stored and 3 is returned. A capacity of 0 therefore just counts. The texts are
// string literals and outlive the vector.
size_t velpack_warning_texts(unsigned warnings, const char** texts, size_t capacity)
{
    try {
        std::vector<const char*> all = warning_texts(warnings);
        for (size_t i = 0; i < all.size() && i < capacity; ++i)
            texts[i] = all[i];
        return all.size();
    } catch (...) {
        return 0;
    }
}

velpack_status velpack_decode(const uint8_t* stream, size_t length, unsigned flags,
                              velpack_buffer* out)
{
    if (out == nullptr || !valid_input(stream, length))
        return VELPACK_INVALID_ARGUMENT;
    // Cleared before anything can fail, so that after an error the buffer holds a null pointer and
    // velpack_free does no harm.
    clear(out);
    try {
        Decoded d = decode(stream, length, options_of(flags));
        if (!d)
            return status_of(d.error);
        // A damaged stream still gives VELPACK_OK along with what was decoded; these bits are how
        // the caller learns of the damage.
        out->warnings = d.warnings;
        out->stream_size = d.stream_size;
        hand_over(d.bytes, out);
        return VELPACK_OK;
    } catch (...) {
        return VELPACK_OUT_OF_MEMORY;
    }
}

velpack_status velpack_decode_into(const uint8_t* stream, size_t length, unsigned flags,
                                   uint8_t* block, size_t capacity, velpack_decoded* out)
{
    // A null block is accepted only with a capacity of 0.
    if (out == nullptr || !valid_input(stream, length) || (block == nullptr && capacity != 0))
        return VELPACK_INVALID_ARGUMENT;
    *out = velpack_decoded{0, 0, 0};
    DecodedTo d = decode_into(stream, length, block, capacity, options_of(flags));
    if (!d)
        return status_of(d.error);
    out->plain_size = d.plain_size;
    out->warnings = d.warnings;
    out->stream_size = d.stream_size;
    return VELPACK_OK;
}

velpack_status velpack_encode(const uint8_t* data, size_t length, velpack_method method,
                              velpack_buffer* out)
{
    // The three encode calls form a chain, each filling in a default for the next: one thread
    // here, no runner in velpack_encode_threads. Arguments are checked once, in velpack_encode_on.
    return velpack_encode_threads(data, length, method, 1, out);
}

velpack_status velpack_encode_threads(const uint8_t* data, size_t length, velpack_method method,
                                      unsigned threads, velpack_buffer* out)
{
    return velpack_encode_on(data, length, method, threads, nullptr, nullptr, out);
}

velpack_status velpack_encode_on(const uint8_t* data, size_t length, velpack_method method,
                                 unsigned threads, velpack_runner run, void* host,
                                 velpack_buffer* out)
{
    if (out == nullptr || !valid_input(data, length))
        return VELPACK_INVALID_ARGUMENT;
    clear(out);
    try {
        EncodeOptions options;
        options.threads = threads;
        options.runner.run = run;
        options.runner.host = host;
        // A method other than VELPACK_SMALLEST means greedy. velpack_threads_worth_using chooses
        // the same way, so its answer fits the encoder that will run.
        Result r = method == VELPACK_SMALLEST ? encode_smallest(data, length, options)
                                              : encode(data, length, options);
        if (!r)
            return status_of(r.error);
        hand_over(r.bytes, out);
        return VELPACK_OK;
    } catch (...) {
        return VELPACK_OUT_OF_MEMORY;
    }
}

unsigned velpack_threads_worth_using(velpack_method method, size_t length, unsigned threads)
{
    return threads_worth_using(method == VELPACK_SMALLEST ? Encoder::smallest : Encoder::greedy,
                               length, threads);
}

void velpack_free(velpack_buffer* buffer)
{
    if (buffer == nullptr)
        return;
    std::free(buffer->data);
    // Leaves a null pointer behind, so freeing the same buffer twice is harmless.
    clear(buffer);
}

velpack_status velpack_check_greedy(const uint8_t* stream, size_t length, unsigned flags,
                                    int* greedy)
{
    if (greedy == nullptr || !valid_input(stream, length))
        return VELPACK_INVALID_ARGUMENT;
    *greedy = 0;
    try {
        // VELPACK_OK with 0 covers two cases: a sound stream the greedy encoder would not have
        // written, and a damaged one, since finish_greedy_check returns early on warnings without
        // setting an error.
        GreedyCheck check = check_greedy(stream, length, options_of(flags));
        *greedy = check.greedy ? 1 : 0;
        return status_of(check.error);
    } catch (...) {
        return VELPACK_OUT_OF_MEMORY;
    }
}

const char* velpack_kind_name(unsigned kind)
{
    // Numbers past the last kind are folded into KIND_COUNT before the cast, so kind_name never
    // gets a value beyond it.
    return kind_name(Kind(kind < KIND_COUNT ? kind : KIND_COUNT));
}

// C callers hold this only by pointer. velpack_walk_open allocates it with new, so it must end in
// velpack_walk_close and not in free.
struct velpack_walk {
    CodeWalk walk;
};

velpack_status velpack_walk_open(const uint8_t* stream, size_t length, unsigned flags,
                                 velpack_walk** walk)
{
    if (walk == nullptr || !valid_input(stream, length))
        return VELPACK_INVALID_ARGUMENT;
    *walk = nullptr;
    // Built on the stack first, so a refused stream costs no allocation; only an accepted walk is
    // copied to the heap. The caller's handle is already null by then, and closing it after a
    // failure does nothing.
    CodeWalk w(stream, length, options_of(flags));
    if (w.error() != Error::none)
        return status_of(w.error());
    *walk = new (std::nothrow) velpack_walk{w};
    return *walk != nullptr ? VELPACK_OK : VELPACK_OUT_OF_MEMORY;
}

int velpack_walk_next(velpack_walk* walk, velpack_code* code)
{
    if (walk == nullptr || code == nullptr)
        return 0;
    Code c;
    // At the end of the walk `code` keeps what it held, so the caller must look at the return
    // value before using it.
    if (!walk->walk.next(c))
        return 0;
    *code = c_code_of(c);
    return 1;
}

size_t velpack_describe_operands(const velpack_code* code, char* text, size_t capacity)
{
    if (code == nullptr || (text == nullptr && capacity > 0))
        return 0;
    // Works from the code's own fields, so it needs neither the walk nor its position.
    return write_operands(code_of(*code), text, capacity);
}

unsigned velpack_walk_warnings(const velpack_walk* walk)
{
    // Meant to be read once velpack_walk_next has returned 0, as walk_stream does with the same
    // walk; so is the stream size below.
    return walk != nullptr ? walk->walk.warnings() : 0;
}

size_t velpack_walk_stream_size(const velpack_walk* walk)
{
    return walk != nullptr ? walk->walk.stream_size() : 0;
}

void velpack_walk_close(velpack_walk* walk)
{
    delete walk;
}

velpack_status velpack_scan(const uint8_t* image, size_t length, size_t align, size_t min_size,
                            unsigned threads, velpack_scan_result* out)
{
    if (out == nullptr || !valid_input(image, length))
        return VELPACK_INVALID_ARGUMENT;
    // From here on each failure leaves a null list and a count of 0, which velpack_scan_free
    // accepts.
    std::memset(out, 0, sizeof *out);
    try {
        ScanOptions options;
        options.align = align;
        options.min_size = min_size;
        options.threads = threads;
        ScanResult r = scan(image, length, options);
        if (!r)
            return status_of(r.error);
        // Set before the list is made, so a scan that finds no stream still reports how many
        // candidates it had.
        out->candidates = r.candidates;
        if (r.streams.empty())
            return VELPACK_OK;
        // Taken with malloc because velpack_scan_free releases it with std::free; the vector's own
        // storage ends with this call.
        auto* list = static_cast<velpack_found*>(std::malloc(r.streams.size() * sizeof(velpack_found)));
        if (list == nullptr)
            return VELPACK_OUT_OF_MEMORY;
        for (size_t i = 0; i < r.streams.size(); ++i)
            list[i] = velpack_found{r.streams[i].offset, r.streams[i].stream_size,
                                    r.streams[i].plain_size, r.streams[i].greedy ? 1 : 0,
                                    r.streams[i].smallest ? 1 : 0, int(r.streams[i].verdict)};
        // The list and its count are set together, and only once each entry is filled.
        out->streams = list;
        out->count = r.streams.size();
        return VELPACK_OK;
    } catch (...) {
        return VELPACK_OUT_OF_MEMORY;
    }
}

const char* velpack_verdict_name(int verdict)
{
    return velpack::verdict_name(Verdict(verdict));
}

void velpack_scan_free(velpack_scan_result* result)
{
    if (result == nullptr)
        return;
    std::free(result->streams);
    std::memset(result, 0, sizeof *result);
}

} // extern "C"
