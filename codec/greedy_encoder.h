// The greedy encoder: at every position it stops at, the fifteen finders
// (run patterns 0xF0..0xFB, then copies 0xFC..0xFE) make offers,
// the selection rule keeps the best, and the rest becomes literal runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/copy_finders.h"
#include "codec/copy_index.h"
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

// Writes the choice made at pos (a code ending the pending literal run, or
// the byte added to the run) and returns the next position.
inline size_t greedy_write(const uint8_t* in, size_t pos, const Candidate& choice,
                           LiteralRun& literals, OutputBuffer& out)
{
    if (choice.covered == 0) {
        literal_push(literals, in + pos, out);
        return pos + 1;
    }
    literal_flush(literals, out);
    std::memcpy(out.base + out.pos, choice.code, choice.code_size);
    out.pos += choice.code_size;
    return pos + choice.covered;
}

// One step of the greedy loop at pos: the choice (made in `choice`)
// written out. Returns the next position.
inline size_t greedy_step(const uint8_t* in, size_t n, size_t pos, CopyIndex* fast,
                          Candidate& choice, LiteralRun& literals, OutputBuffer& out)
{
    greedy_choice(in, n, pos, fast, choice);
    return greedy_write(in, pos, choice, literals, out);
}

// The first position from `from` up to `limit` where some finder may offer,
// by the tests that find_run_patterns_at and find_copies start with: a run
// pattern reaches its minimum count (then `run_may_start` is set), or else
// an earlier position of the far window shares the 3 bytes. Every position
// before it becomes a literal byte. `limit` lies inside the index's current
// segment and 8 bytes or more before the end. Nothing is written along the
// way, so the loop keeps to registers.
inline size_t literal_stretch_end(const CopyIndex* fast, size_t from, size_t limit,
                                  bool& run_may_start)
{
    const uint8_t* in = fast->in;
    const uint32_t* previous = fast->prefix3.previous.get() - fast->base;
    constexpr uint32_t window = row_of(OP_COPY_FAR).window;
    for (size_t pos = from; pos < limit;) {
        // The five equalities of up to 16 positions at once; only where they
        // let a position through is the 8-byte test of the run finders
        // asked (most positions it lets through have no run long enough).
        const size_t start = pos;
        const size_t end = limit - pos < 16 ? limit : pos + 16;
        uint32_t runs = runs_may_start(in + pos, fast->n - pos, end - pos);
        while (pos < end) {
            size_t stop = runs != 0 ? start + unsigned(__builtin_ctz(runs)) : end;
            for (; pos < stop; ++pos) {
                uint32_t here;
                std::memcpy(&here, in + pos, 4);
                here &= 0xFFFFFFu;
                // One comparison for both ends of the chain: the window's
                // oldest entry, and its end (0xFFFFFFFF, above pos, wraps
                // round).
                for (size_t q = previous[pos]; pos - 1 - q < window; q = previous[q]) {
                    uint32_t there;
                    std::memcpy(&there, in + q, 4);
                    if ((there & 0xFFFFFFu) == here) {
                        run_may_start = false;
                        return pos;
                    }
                }
            }
            if (pos == end)
                break;
            // 9 bytes or more from pos, as the 8-byte test needs.
            uint64_t v;
            std::memcpy(&v, in + pos, 8);
            if (any_run_reaches_minimum(v)) {
                run_may_start = true;
                return pos;
            }
            runs &= runs - 1; // pos goes on to the copy test
        }
    }
    return limit;
}

// As greedy_step, for a stretch before `stop` where no finder can offer
// (its bytes join the pending run, as far as the run has room) and the
// step after it: the same stream, with output added only where a step of
// greedy_step's adds it (a full run, or the step after the stretch), in
// fewer calls. The step after the stretch skips the test that ended it.
// Inline by force: called out of line, the loop was measured slower.
[[gnu::always_inline]] inline size_t greedy_steps(const uint8_t* in, size_t n, size_t pos,
                                                  size_t stop, CopyIndex* fast, Candidate& choice,
                                                  LiteralRun& literals, OutputBuffer& out)
{
    if (!fast || n - pos < 16)
        return greedy_step(in, n, pos, fast, choice, literals, out);
    copy_index_reach(fast, pos);
    size_t limit = pos + (LITERAL_RUN_MAX - literals.count);
    if (stop < limit)
        limit = stop;
    if (fast->segment_end < limit)
        limit = fast->segment_end;
    if (n - 8 < limit)
        limit = n - 8;
    bool run_may_start = false;
    size_t end = literal_stretch_end(fast, pos, limit, run_may_start);
    if (end > pos) {
        if (literals.count == 0)
            literals.start = in + pos;
        literals.count += unsigned(end - pos);
        if (literals.count == LITERAL_RUN_MAX)
            literal_flush(literals, out);
    }
    if (end == limit)
        return end;
    choice.covered = 0;
    choice.code_size = 1;
    if (run_may_start) {
        find_run_patterns_reaching(in, n, end, choice);
        find_copies(in, n, end, fast, choice);
    } else {
        find_copies_at(in, n, end, fast, choice);
    }
    return greedy_write(in, end, choice, literals, out);
}

} // namespace velpack
