#include "codec/greedy_threads.h"

#include <cstring>
#include <memory>
#include <vector>

#include "codec/greedy_encoder.h"
#include "codec/copy_index.h"
#include "codec/stream_format.h"
#include "codec/threads.h"

namespace velpack {

namespace {

// An index that carries a parse on (rarely far) starts with a segment as
// short as a block's first.
constexpr size_t CARRY_SEGMENT = GREEDY_FIRST_SEGMENT;

// A stretch of one parse, [start, end): its codes as if a literal run began
// at start, and the literal bytes just before end that are in no code yet.
struct Piece {
    OutputBuffer codes{0}; // sized to the stretch, not a step at a time
    size_t start = 0;
    size_t end = 0;
    unsigned pending = 0;
};

// A place among a piece's codes: the one at `offset`, which starts at
// position `pos`; at the end of the codes, the pending bytes.
struct Stop {
    size_t offset;
    size_t pos;
};

enum class Seek {
    BEFORE, // the piece's parse passed over t without stopping there
    MET,    // it stopped at t
    PASSED, // t lies past the piece's end
};

// Moves `at` over the piece's codes that lie wholly before t, and tells
// whether the piece's parse stopped at t. Every byte of a literal run is a
// stop, and so is the end.
Seek seek(const Piece& piece, size_t t, Stop& at)
{
    const uint8_t* codes = piece.codes.base;
    while (at.offset < piece.codes.pos) {
        if (t < at.pos)
            return Seek::BEFORE;
        const uint8_t* code = codes + at.offset;
        const CodeRow& row = row_of(code[0]);
        unsigned count = count_in(row.count_field, row.min, code);
        size_t covered = size_t(count) * row.group;
        if (code[0] <= OP_LITERAL_LAST ? t < at.pos + covered : t == at.pos)
            return Seek::MET;
        at.offset += row.code_size(count);
        at.pos += covered;
    }
    if (t < at.pos)
        return Seek::BEFORE;
    return t <= piece.end ? Seek::MET : Seek::PASSED;
}

// Parses [start, stop) from start, with an index of its own.
void parse_block(const uint8_t* in, size_t n, size_t start, size_t stop, Piece& piece)
{
    std::unique_ptr<CopyIndex> finder =
        copy_index_open(in, n, CopyUse::COPIES, GREEDY_FIRST_SEGMENT);
    LiteralRun literals{in + start, 0};
    Candidate choice;
    size_t pos = start;
    while (pos < stop) {
        piece.codes.make_room();
        pos = greedy_steps(in, n, pos, stop, finder.get(), choice, literals, piece.codes);
    }
    piece.start = start;
    piece.end = pos;
    piece.pending = literals.count;
}

// Carries on the parse that stopped at `from`'s end until it stops where
// `next`'s parse stopped (then `meet` is that place in next) or passes
// next's end. Returns whether they met.
bool carry_on(const uint8_t* in, size_t n, const Piece& from, const Piece& next,
              Piece& carried, Stop& meet)
{
    std::unique_ptr<CopyIndex> finder; // most parses meet at once
    size_t pos = from.end;
    LiteralRun literals{in + pos, 0};
    Candidate choice;
    meet = Stop{0, next.start};
    Seek s;
    while ((s = seek(next, pos, meet)) == Seek::BEFORE) {
        if (!finder)
            finder = copy_index_open(in, n, CopyUse::COPIES, CARRY_SEGMENT);
        carried.codes.make_room();
        pos = greedy_step(in, n, pos, finder.get(), choice, literals, carried.codes);
    }
    carried.start = from.end;
    carried.end = pos;
    carried.pending = literals.count;
    return s == Seek::MET;
}

// Adds `count` literal bytes at `bytes`, the ones right after the run's.
void push_literals(LiteralRun& run, const uint8_t* bytes, size_t count, OutputBuffer& out)
{
    while (count > 0) {
        if (run.count == 0)
            run.start = bytes;
        size_t room = LITERAL_RUN_MAX - run.count;
        size_t take = count < room ? count : room;
        run.count += unsigned(take);
        bytes += take;
        count -= take;
        if (run.count == LITERAL_RUN_MAX) {
            out.make_room();
            literal_flush(run, out);
        }
    }
}

// Writes the piece's choices from t, a stop of its parse found at `at`, to
// its end. Its literal bytes up to its first other code join the run
// carried in; after that code both runs start afresh, so the piece's bytes
// are the stream's.
void adopt(const uint8_t* in, const Piece& piece, size_t t, Stop at, LiteralRun& run,
           OutputBuffer& out)
{
    const uint8_t* codes = piece.codes.base;
    while (at.offset < piece.codes.pos && codes[at.offset] <= OP_LITERAL_LAST) {
        unsigned count = count_as<OP_LITERAL>(codes + at.offset);
        at.offset += count + 1;
        at.pos += count;
    }
    if (at.offset == piece.codes.pos) {
        push_literals(run, in + t, piece.end - t, out);
        return;
    }
    push_literals(run, in + t, at.pos - t, out);
    out.make_room();
    literal_flush(run, out);
    size_t rest = piece.codes.pos - at.offset;
    out.make_room_for(rest);
    std::memcpy(out.base + out.pos, codes + at.offset, rest);
    out.pos += rest;
    run = LiteralRun{in + piece.end - piece.pending, piece.pending};
}

// The true parse from 0, taken from the pieces in order (block 0, its
// carried part, block 1, ...) wherever it stops where they stopped, and
// worked out here where it does not.
class Stitch {
public:
    Stitch(const uint8_t* in, size_t n) : in_(in), n_(n), literals_{in, 0}
    {
        out_.base[out_.pos++] = MARKER;
    }

    // Carries the true parse on to the piece's end, from its meeting with
    // the piece's parse if they meet; `at` is where to look for it in the
    // piece (its first code will always do). Returns whether they met.
    bool take(Piece& piece, Stop at)
    {
        Seek s;
        while ((s = seek(piece, pos_, at)) == Seek::BEFORE) {
            if (!finder_)
                finder_ = copy_index_open(in_, n_, CopyUse::COPIES, CARRY_SEGMENT);
            out_.make_room();
            size_t next = greedy_step(in_, n_, pos_, finder_.get(), choice_, literals_, out_);
            stitched_ += next - pos_;
            pos_ = next;
        }
        bool met = s == Seek::MET;
        if (met) {
            adopt(in_, piece, pos_, at, literals_, out_);
            pos_ = piece.end;
        }
        piece.codes = OutputBuffer(0); // its bytes are in the stream now
        return met;
    }

    size_t stitched() const { return stitched_; }

    OutputBuffer finish()
    {
        out_.make_room();
        literal_flush(literals_, out_);
        out_.base[out_.pos++] = OP_END;
        return std::move(out_);
    }

private:
    const uint8_t* in_;
    size_t n_;
    OutputBuffer out_;
    LiteralRun literals_;
    Candidate choice_;
    size_t pos_ = 0;
    size_t stitched_ = 0;
    std::unique_ptr<CopyIndex> finder_; // for where parses fail to meet
};

} // namespace

OutputBuffer encode_greedy_blocks(const uint8_t* in, size_t n, const Workers& workers, size_t block,
                                  StitchCounts* counts)
{
    size_t count = n == 0 ? 1 : (n + block - 1) / block;
    std::vector<Piece> blocks(count);
    share(count, workers, [&](size_t k) {
        size_t stop = (k + 1) * block < n ? (k + 1) * block : n;
        parse_block(in, n, k * block, stop, blocks[k]);
    });
    std::vector<Piece> carried(count - 1);
    std::vector<Stop> meets(count - 1);
    std::vector<uint8_t> met(count);
    share(count - 1, workers, [&](size_t k) {
        met[k] = carry_on(in, n, blocks[k], blocks[k + 1], carried[k], meets[k]);
    });
    Stitch stitch(in, n);
    stitch.take(blocks[0], Stop{0, 0});
    for (size_t k = 0; k + 1 < count; ++k) {
        // The carried part starts where block k ended; if the true parse
        // takes it, it ends where block k + 1's parse was met.
        bool took = stitch.take(carried[k], Stop{0, carried[k].start});
        Stop from = took && met[k] ? meets[k] : Stop{0, blocks[k + 1].start};
        stitch.take(blocks[k + 1], from);
        if (counts)
            counts->carried += carried[k].end - carried[k].start;
    }
    if (counts)
        counts->stitched = stitch.stitched();
    return stitch.finish();
}

namespace {

// Blocks of five whole segments, or of three for an input too short for
// two of those. (Shorter blocks for larger inputs measured slower: where
// parses meet late, more of them leave more to the stitch.)
size_t greedy_block_for(size_t n)
{
    return n >= 2 * GREEDY_BLOCK ? GREEDY_BLOCK : 7 * GREEDY_FIRST_SEGMENT;
}

} // namespace

size_t greedy_blocks_for(size_t n, unsigned threads)
{
    size_t block = greedy_block_for(n);
    if (threads <= 1 || n < 2 * block)
        return 1;
    return (n + block - 1) / block;
}

OutputBuffer encode_greedy(const uint8_t* in, size_t n, const Workers& workers)
{
    if (greedy_blocks_for(n, workers.threads) == 1)
        return encode_greedy_one_thread(in, n, SEARCH_FAST);
    return encode_greedy_blocks(in, n, workers, greedy_block_for(n));
}

} // namespace velpack
