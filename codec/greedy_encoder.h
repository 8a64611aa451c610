// The greedy encoder: at every position it stops at, the fifteen finders
// (run patterns 0xF0..0xFB, then copies 0xFC..0xFE) make offers,
// the selection rule keeps the best, and the rest becomes literal runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/copy_finders.h"
#include "codec/output_buffer.h"
#include "codec/run_finders.h"
#include "codec/selection.h"
#include "codec/stream_format.h"

namespace velpack {

struct CopyIndex;

// Which copy search the copy finders use. Both choose the same
// distance and length everywhere; the exhaustive one is the reference.
enum CopySearch { SEARCH_FAST, SEARCH_EXHAUSTIVE };

// Encodes `n` bytes (at most MAX_PLAIN_SIZE) into a complete compressed stream,
// marker to end code. Throws std::bad_alloc.
OutputBuffer encode_greedy_one_thread(const uint8_t* input, size_t n, CopySearch search = SEARCH_FAST);

// Whether encode_greedy_one_thread makes exactly `stream` of the input; gives up at the
// first byte that differs, so a stream that is not greedy costs little.
bool encodes_to(const uint8_t* input, size_t n, const uint8_t* stream, size_t size);

// The choice at `pos`, which depends on nothing but the input and pos: the
// best offer, or covered 0 where the byte there becomes a literal. `fast`
// is an index over the whole input (asked in increasing order), or null
// for the exhaustive search.
inline void greedy_choice(const uint8_t* in, size_t n, size_t pos, CopyIndex* fast,
                          Candidate& choice)
{
    choice.covered = 0;
    choice.code_size = 1;
    find_run_patterns(in, n, pos, choice);
    find_copies(in, n, pos, fast, choice);
}

// Pending literal bytes: always the `count` input bytes just before the
// current position, so the run is kept as where it starts.
struct LiteralRun {
    const uint8_t* start;
    unsigned count;
};

// The writers below need room for what they add: an OutputBuffer after
// make_room has room for one step.
inline void literal_flush(LiteralRun& run, OutputBuffer& out)
{
    if (run.count == 0)
        return;
    out.base[out.pos] = uint8_t(OP_LITERAL + run.count - 1);
    std::memcpy(out.base + out.pos + 1, run.start, run.count);
    out.pos += run.count + 1;
    run.count = 0;
}

inline void literal_push(LiteralRun& run, const uint8_t* byte, OutputBuffer& out)
{
    if (run.count == 0)
        run.start = byte;
    if (++run.count == LITERAL_RUN_MAX)
        literal_flush(run, out);
}

// One step of the greedy loop at pos: the choice (made in `choice`)
// written out, a code ending the pending literal run, or the byte added to
// the run. Returns the next position.
inline size_t greedy_step(const uint8_t* in, size_t n, size_t pos, CopyIndex* fast,
                          Candidate& choice, LiteralRun& literals, OutputBuffer& out)
{
    greedy_choice(in, n, pos, fast, choice);
    if (choice.covered == 0) {
        literal_push(literals, in + pos, out);
        return pos + 1;
    }
    literal_flush(literals, out);
    std::memcpy(out.base + out.pos, choice.code, choice.code_size);
    out.pos += choice.code_size;
    return pos + choice.covered;
}

} // namespace velpack
