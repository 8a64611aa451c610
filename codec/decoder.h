// The decoder: a compressed block in, the plain block and warnings out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/output_buffer.h"
#include "codec/stream_format.h"
#include "codec/velpack.h"

namespace velpack {

struct DecodeResult {
    OutputBuffer output; // the plain bytes
    size_t read_pos;     // where decoding stopped, counted from the marker
    unsigned warnings;   // Warning flags
};

// Decodes the codes that follow the marker byte at stream[0] (the marker
// itself is not checked here). Never reads outside stream[0, length). An
// embedded stream ends at its end code: bytes after it are no damage.
// Throws std::bad_alloc when the output outgrows memory.
DecodeResult decode_block(const uint8_t* stream, size_t length, bool embedded = false);

// The decoder's fast loops: the plain one (SSE2 blocks where there are
// any), and on x86 processors with SSSE3 one that also makes near copies
// by a shuffle. Every decode runs the best the processor has; the loops
// give the same bytes, stops and warnings.
enum class FastLoop { plain, shuffle };
FastLoop best_fast_loop();
// decode_block through the given loop: the shuffle loop only where it is
// the best (elsewhere the plain one), so that tests can run each.
DecodeResult decode_block_in(FastLoop loop, const uint8_t* stream, size_t length,
                             bool embedded = false);

// Where a windowed decode hands its output on: sink(context, ...) receives
// every plain byte once, in order. `handed` is where the bytes not yet
// handed on start in the window; `dropped` counts the bytes moved out of it.
struct OutputWindow {
    Sink sink;
    void* context;
    size_t handed;
    size_t dropped;
    // Where the sink is null the bytes go to a caller's block: decoded
    // straight into it while it has room, then through a window of the
    // decoder's own whose bytes are copied in as far as they fit.
    uint8_t* block = nullptr;
    size_t block_capacity = 0;
    bool straight = false;
};

// The window of a decode that hands its bytes on: decode_to's, and a
// caller's block's once it is full. This size stays in the core's cache
// while its bytes are copied out, and costs few page faults (measured a
// little faster than a mebibyte).
constexpr size_t HAND_ON_WINDOW = size_t(256) << 10;

// How a decode that hands its bytes on (to a sink, or into a caller's
// block) ended.
struct HandedOn {
    size_t plain_size; // the whole output's size
    size_t read_pos;
    unsigned warnings;
};

// Decodes as decode_block does, with the same bytes, stops and warnings, in a
// window of `window_size` bytes (at most OUTPUT_STEP; at least what holds the
// history and one step's room) that hands its bytes to `sink` as it fills.
HandedOn decode_windowed(const uint8_t* stream, size_t length, bool embedded, Sink sink,
                         void* context, size_t window_size = OUTPUT_STEP);

// Decodes as decode_block does into the caller's `block` of `capacity`
// bytes, which receives the first `capacity` plain bytes; any of its bytes
// past the output may be overwritten. Throws std::bad_alloc, possibly after
// writing some of them, when the output outgrows the block and no window
// can be had.
HandedOn decode_into_block(const uint8_t* stream, size_t length, bool embedded, uint8_t* block,
                           size_t capacity);

// Why there is no stream to decode or walk at all, or Error::none.
Error stream_error(const uint8_t* stream, size_t length, const DecodeOptions& options);

// Stream bytes that the code at `code` occupies, code byte included, when
// `available` stream bytes start there; more than available for a code cut
// off by the end.
size_t code_size_at(const uint8_t* code, size_t available);

// Output bytes that the complete code at `code` appends (0 for OP_END).
inline size_t code_output_size(const uint8_t* code)
{
    return size_t(count_of(code)) * row_of(code[0]).group;
}

} // namespace velpack
