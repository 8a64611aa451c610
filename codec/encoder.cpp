/*
 * Builds the stream in one forward pass: at each position the finders fill one shared candidate,
 * and a byte they leave uncovered joins the pending literal run. That run goes out before a chosen
 * code and once more at the end, which keeps stream order equal to input order. Empty input gives
 * just the marker and the end code.
 */
#include "codec/encoder.h"

#include <cstring>

#include "codec/copy_finders.h"
#include "codec/match_fast.h"
#include "codec/run_finders.h"
#include "codec/selection.h"
#include "codec/stream_format.h"

namespace velpack {

// Pending literal bytes: always the `count` input bytes just before the
// current position, so the run is kept as where it starts.
struct LiteralRun {
    const uint8_t* start;
    unsigned count;
};

static void literal_flush(LiteralRun& run, OutputBuffer& out)
{
    if (run.count == 0)
        return;
    // The code byte carries the length less one: 3 literals give OP_LITERAL + 2. A count of 0
    // would land below OP_LITERAL, hence the early return.
    out.base[out.pos] = uint8_t(OP_LITERAL + run.count - 1);
    std::memcpy(out.base + out.pos + 1, run.start, run.count);
    out.pos += run.count + 1;
    run.count = 0;
}

static void literal_push(LiteralRun& run, const uint8_t* byte, OutputBuffer& out)
{
    if (run.count == 0)
        run.start = byte;
    if (++run.count == LITERAL_RUN_MAX)
        literal_flush(run, out);
}

OutputBuffer encode_block(const uint8_t* in, size_t n, MatchSearch search)
{
    OutputBuffer out;
    out.base[out.pos++] = COMPRESSED_MARK;
    std::unique_ptr<MatchFinder> index;
    if (search == SEARCH_FAST)
        index = match_finder_open(in, n);
    // Stays null for an exhaustive search, as no index is opened then.
    MatchFinder* fast = index.get();
    LiteralRun literals{in, 0};
    Candidate choice;
    size_t pos = 0;
    while (pos < n) {
        // The writes below do not check capacity themselves, so room is made before each round.
        out.make_room();
        choice.covered = 0;
        choice.code_size = 1;
        find_run_patterns(in, n, pos, choice);
        find_copies(in, n, pos, fast, choice);
        if (choice.covered == 0) {
            literal_push(literals, in + pos, out);
            ++pos;
        } else {
            literal_flush(literals, out);
            std::memcpy(out.base + out.pos, choice.code, choice.code_size);
            out.pos += choice.code_size;
            pos += choice.covered;
        }
    }
    literal_flush(literals, out);
    out.base[out.pos++] = OP_END;
    return out;
}

} // namespace velpack
