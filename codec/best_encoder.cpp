#include "codec/best_encoder.h"

#include <algorithm>
#include <cstring>
#include <vector>


#include "codec/copy_finders.h"
#include "codec/match_fast.h"
#include "codec/memory.h"
#include "codec/run_finders.h"
#include "codec/stream_format.h"
#include "codec/threads.h"

namespace velpack {

// The parse runs backwards: cost[i] is the size of the smallest encoding of
// input[i, n), and the step chosen at i is the edge that reaches it. All the
// edges of one code kind at i share a stride and differ only in their count,
// so the best of them is a minimum over a range of the costs already known:
// the key cost[j] for codes of a fixed size, or stride × cost[j] + j for
// codes whose size grows by one per count (literal runs, interleaves).
//
// A candidate packs (key << 32) | (0xFFFFFFFF - j): the least is the
// smallest key, and among equal keys the farthest j, the edge that covers
// the most.

namespace {

constexpr size_t RING = 4096;  // costs kept; edges reach at most 1028 on
constexpr unsigned BLOCK = 16; // counts per block of a range minimum
constexpr size_t BLOCK_RING = 512;
constexpr uint64_t NOTHING = ~uint64_t(0);

uint64_t pack(uint32_t key, size_t position)
{
    return (uint64_t(key) << 32) | (0xFFFFFFFFu - uint32_t(position));
}

size_t unpacked_position(uint64_t entry)
{
    return 0xFFFFFFFFu - uint32_t(entry);
}

uint32_t unpacked_key(uint64_t entry)
{
    return uint32_t(entry >> 32);
}

uint64_t least(uint64_t a, uint64_t b)
{
    return a < b ? a : b;
}

struct Costs {
    uint32_t at[RING]; // cost[j] for the positions after the current one
};

template <unsigned STRIDE, bool SCALED>
uint64_t candidate(const Costs& c, size_t j)
{
    uint32_t cost = c.at[j % RING];
    return pack(SCALED ? uint32_t(STRIDE * cost + j) : cost, j);
}

// Minima over blocks of BLOCK positions of one residue class, so that a
// range of counts takes a few blocks and at most 2 × (BLOCK - 1) single
// positions.
template <unsigned STRIDE, bool SCALED>
struct RangeMin {
    struct Block {
        uint32_t id;
        uint64_t least;
    } blocks[BLOCK_RING];

    static size_t block_of(size_t j) { return j / STRIDE / BLOCK; }
    static size_t slot_of(size_t j) { return (block_of(j) * STRIDE + j % STRIDE) % BLOCK_RING; }

    void clear()
    {
        for (Block& b : blocks)
            b = Block{0xFFFFFFFFu, NOTHING};
    }

    // Positions are entered in decreasing order.
    void put(const Costs& c, size_t j)
    {
        Block& b = blocks[slot_of(j)];
        uint64_t e = candidate<STRIDE, SCALED>(c, j);
        if (b.id != uint32_t(block_of(j)))
            b = Block{uint32_t(block_of(j)), e};
        else
            b.least = least(b.least, e);
    }

    // The least candidate over first, first + STRIDE, ... (count of them).
    uint64_t get(const Costs& c, size_t first, unsigned count) const
    {
        uint64_t best = NOTHING;
        size_t last = first + STRIDE * (count - 1);
        size_t j = first;
        while (j <= last) {
            if ((j / STRIDE) % BLOCK == 0 && j + STRIDE * (BLOCK - 1) <= last) {
                best = least(best, blocks[slot_of(j)].least);
                j += STRIDE * BLOCK;
            } else {
                best = least(best, candidate<STRIDE, SCALED>(c, j));
                j += STRIDE;
            }
        }
        return best;
    }
};

// For stride 1, which most codes use at most positions: a sparse table, so
// that any range takes two lookups. level[k][j] is the least candidate over
// j .. j + 2^k - 1.
constexpr unsigned LEVELS = 9; // ranges of up to 256 counts

struct SparseMin {
    uint64_t level[LEVELS][RING];

    // Positions are entered in decreasing order, n first.
    void put(const Costs& c, size_t j, size_t n)
    {
        uint64_t e = candidate<1, false>(c, j);
        level[0][j % RING] = e;
        for (unsigned k = 1; k < LEVELS; ++k) {
            size_t partner = j + (size_t(1) << (k - 1));
            if (partner <= n)
                e = least(e, level[k - 1][partner % RING]);
            level[k][j % RING] = e;
        }
    }

    uint64_t get(const Costs&, size_t first, unsigned count) const
    {
        unsigned k = 31 - unsigned(__builtin_clz(count));
        return least(level[k][first % RING], level[k][(first + count - (1u << k)) % RING]);
    }
};

// The literal runs' window of j + cost[j] over the next 240 positions, as a
// queue whose front is its least candidate.
struct LiteralWindow {
    uint64_t entries[LITERAL_RUN_MAX + 1];
    size_t head, tail; // the queue is entries[head % SIZE] .. entries[(tail - 1) % SIZE]

    static constexpr size_t SIZE = LITERAL_RUN_MAX + 1;

    // Enters position j (decreasing); a later, smaller candidate makes the
    // ones behind it useless. Equal ones stay: they cover more.
    void put(uint64_t e)
    {
        while (tail > head && entries[(tail - 1) % SIZE] > e)
            --tail;
        entries[tail++ % SIZE] = e;
    }

    // The least candidate at positions up to `last`.
    uint64_t front(size_t last)
    {
        while (unpacked_position(entries[head % SIZE]) > last)
            ++head;
        return entries[head % SIZE];
    }
};

// Counts of every run pattern at one position, capped far above any code's
// cap; each follows from the count a group further on.
enum Pattern { RUN, PAIRS, TRIPLES, FIX1, FIX2, FIX3, UP, DOWN, STEP, WORDS, PATTERNS };
constexpr unsigned COUNT_CEILING = 1100;
constexpr size_t COUNT_RING = 8;

struct Counts {
    uint16_t at[PATTERNS][COUNT_RING];
};

uint16_t one_more(const Counts& c, Pattern p, size_t j)
{
    unsigned next = c.at[p][j % COUNT_RING] + 1u;
    return uint16_t(next < COUNT_CEILING ? next : COUNT_CEILING);
}

void count_patterns(const uint8_t* in, size_t n, size_t i, Counts& c)
{
    auto set = [&](Pattern p, uint16_t v) { c.at[p][i % COUNT_RING] = v; };
    set(RUN, group_repeats(in, n, i, 1, 1) ? one_more(c, RUN, i + 1) : 1);
    set(PAIRS, group_repeats(in, n, i, 2, 2) ? one_more(c, PAIRS, i + 2) : 1);
    set(TRIPLES, group_repeats(in, n, i, 3, 3) ? one_more(c, TRIPLES, i + 3) : 1);
    set(FIX1, group_repeats(in, n, i, 2, 1) ? one_more(c, FIX1, i + 2) : 1);
    set(FIX2, group_repeats(in, n, i, 3, 2) ? one_more(c, FIX2, i + 3) : 1);
    set(FIX3, group_repeats(in, n, i, 4, 3) ? one_more(c, FIX3, i + 4) : 1);
    set(UP, byte_step_continues(in, n, i, 1) ? one_more(c, UP, i + 1) : 1);
    set(DOWN, byte_step_continues(in, n, i, 0xFF) ? one_more(c, DOWN, i + 1) : 1);
    // A byte sequence with any step: the step is the first difference, and
    // the sequence one byte on has the same step exactly when it goes on.
    uint16_t step = 1;
    if (i + 1 < n) {
        uint8_t d = uint8_t(in[i + 1] - in[i]);
        step = byte_step_continues(in, n, i + 1, d) ? one_more(c, STEP, i + 1) : 2;
    }
    set(STEP, step);
    // Likewise for words, whose step comes from the low bytes.
    uint16_t words = 1;
    if (i + 2 < n) {
        uint16_t s = word_step_at(in, i);
        if (word_step_continues(in, n, i, s))
            words = word_step_continues(in, n, i + 2, s) ? one_more(c, WORDS, i + 2) : 2;
    }
    set(WORDS, words);
}

// The best edge found so far at one position.
struct Step {
    uint32_t cost;
    uint32_t covered;
    uint8_t op;
};

void consider(Step& best, uint8_t op, uint32_t cost, uint32_t covered)
{
    if (cost < best.cost || (cost == best.cost && covered > best.covered))
        best = Step{cost, covered, op};
}

struct Parser {
    const uint8_t* in;
    size_t n;
    Costs costs;
    SparseMin fixed1;          // codes of a fixed size, by stride
    RangeMin<2, false> fixed2;
    RangeMin<3, false> fixed3;
    RangeMin<2, true> growing2; // interleaves, by stride
    RangeMin<3, true> growing3;
    RangeMin<4, true> growing4;
    LiteralWindow literals;
};

// Codes of a fixed `size` for counts [low, high] from i.
template <typename Table>
void edge_fixed(const Parser& p, const Table& table, unsigned stride, Step& best, uint8_t op,
                size_t i, unsigned size, unsigned low, unsigned high)
{
    if (high < low)
        return;
    uint64_t e = table.get(p.costs, i + stride * low, high - low + 1);
    consider(best, op, size + unpacked_key(e), uint32_t(unpacked_position(e) - i));
}

// Interleave codes of count + `extra` bytes for counts [low, high] from i.
template <unsigned STRIDE>
void edge_growing(const Parser& p, const RangeMin<STRIDE, true>& table, Step& best, uint8_t op,
                  size_t i, unsigned extra, unsigned low, unsigned high)
{
    if (high < low)
        return;
    uint64_t e = table.get(p.costs, i + STRIDE * low, high - low + 1);
    // The key is STRIDE × cost[j] + j, and the count (j - i) / STRIDE.
    uint32_t cost = uint32_t((unpacked_key(e) - i) / STRIDE) + extra;
    consider(best, op, cost, uint32_t(unpacked_position(e) - i));
}

unsigned at_most(unsigned count, unsigned cap)
{
    return count < cap ? count : cap;
}

// The count range [min, found] of `op` where it is at most the code's cap.
template <uint8_t OP>
unsigned capped(unsigned found)
{
    return at_most(found, spec_of(OP).cap());
}

// A code of a fixed size, for every count from its minimum to `found`.
template <uint8_t OP, typename Table>
void edge_of(const Parser& p, const Table& table, Step& best, size_t i, unsigned found)
{
    constexpr const CodeSpec& spec = spec_of(OP);
    edge_fixed(p, table, spec.group, best, OP, i, spec.size, spec.min, capped<OP>(found));
}

// An interleave code, whose size grows with its count.
template <uint8_t OP, unsigned STRIDE>
void growing_edge_of(const Parser& p, const RangeMin<STRIDE, true>& table, Step& best, size_t i,
                     unsigned found)
{
    constexpr const CodeSpec& spec = spec_of(OP);
    static_assert(spec.group == STRIDE && spec.grows, "interleaves grow by one byte a group");
    edge_growing(p, table, best, OP, i, spec.size, spec.min, capped<OP>(found));
}

// Every edge at i; lengths[] are the longest copies there.
Step best_step(Parser& p, const Counts& c, size_t i, const uint32_t lengths[3])
{
    const uint8_t* b = p.in + i;
    Step best{~0u, 0, 0};
    auto count = [&](Pattern pattern) { return unsigned(c.at[pattern][i % COUNT_RING]); };
    unsigned run = count(RUN), pairs = count(PAIRS);
    if (b[0] <= 0x0F)
        edge_of<OP_NIBBLE_RUN>(p, p.fixed1, best, i, run);
    edge_of<OP_BYTE_RUN>(p, p.fixed1, best, i, run);
    // Where the nibble form exists it costs less for the same pairs.
    if (pairs >= 2 && b[0] <= 0x0F && b[1] <= 0x0F)
        edge_of<OP_NIBBLE_PAIR_RUN>(p, p.fixed2, best, i, pairs);
    else
        edge_of<OP_PAIR_RUN>(p, p.fixed2, best, i, pairs);
    edge_of<OP_TRIPLE_RUN>(p, p.fixed3, best, i, count(TRIPLES));
    growing_edge_of<OP_FIX1_INTERLEAVE>(p, p.growing2, best, i, count(FIX1));
    growing_edge_of<OP_FIX2_INTERLEAVE>(p, p.growing3, best, i, count(FIX2));
    growing_edge_of<OP_FIX3_INTERLEAVE>(p, p.growing4, best, i, count(FIX3));
    edge_of<OP_BYTE_UP>(p, p.fixed1, best, i, count(UP));
    edge_of<OP_BYTE_DOWN>(p, p.fixed1, best, i, count(DOWN));
    edge_of<OP_BYTE_STEP>(p, p.fixed1, best, i, count(STEP));
    edge_of<OP_WORD_STEP>(p, p.fixed2, best, i, count(WORDS));
    edge_of<OP_COPY_FAR>(p, p.fixed1, best, i, lengths[0]);
    edge_of<OP_COPY_LONG>(p, p.fixed1, best, i, lengths[1]);
    edge_of<OP_COPY_STRIDE8>(p, p.fixed1, best, i, lengths[2]);
    // Literal runs of 1..240 bytes: key j + cost[j], size k + 1.
    uint64_t e = p.literals.front(i + LITERAL_RUN_MAX);
    consider(best, OP_LITERAL, uint32_t(unpacked_key(e) - i + spec_of(OP_LITERAL).size),
             uint32_t(unpacked_position(e) - i));
    return best;
}

// The longest copy of each kind at every position, found in one forward
// pass (the search needs increasing positions), packed 5 + 9 + 5 bits.
// The stride-8 copy that reaches the cap from the distance that served the
// position before is as long as any: inside long repeats that spares the
// search.
uint32_t stride8_length_at(const uint8_t* in, size_t n, size_t i, MatchFinder* finder,
                           uint32_t& last_distance)
{
    uint32_t cap = copy_cap(OP_COPY_STRIDE8, n, i);
    if (copy_distance_allowed(OP_COPY_STRIDE8, i, last_distance) &&
        match_length(in + i - last_distance, in + i, cap) == cap)
        return cap;
    Match m = longest_copy(OP_COPY_STRIDE8, in, n, i, finder);
    if (m.length > 0)
        last_distance = m.distance;
    return m.length;
}

// The longest far or long copy at i, given the one at i - 1: the same
// distance still reaches one byte less, so only longer ones are sought.
uint32_t window_length_at(uint8_t op, size_t n, size_t i, MatchFinder* finder, uint32_t before)
{
    uint32_t cap = copy_cap(op, n, i);
    uint32_t window = spec_of(op).window;
    if (i == 0 || cap < spec_of(OP_COPY_FAR).min)
        return 0;
    uint32_t floor = before > 0 ? before - 1 : 0;
    if (op == OP_COPY_LONG && floor < spec_of(OP_COPY_LONG).min - 1u)
        floor = spec_of(OP_COPY_LONG).min - 1u; // shorter ones are of no use to it
    return match_finder_length(finder, i, i < window ? uint32_t(i) : window, floor, cap);
}

// The longest copy of each kind at positions [from, to), found in one
// forward pass (the search needs increasing positions), packed 5 + 9 + 5
// bits. The index sees the input as ending at `end`, and the window behind
// `from`: every search answers what it would over the whole of in[0, end),
// whatever it was asked before, so any block can start its own.
void copy_lengths(const uint8_t* in, size_t end, size_t from, size_t to, uint32_t* packed)
{
    std::unique_ptr<MatchFinder> index = match_finder_open(in, end, MatchUse::LENGTHS);
    MatchFinder* finder = index.get();
    uint32_t far = 0, lng = 0, stride8_distance = 0;
    for (size_t i = from; i < to; ++i) {
        lng = window_length_at(OP_COPY_LONG, end, i, finder, lng);
        if (lng < spec_of(OP_COPY_LONG).min)
            lng = 0;
        // A long copy makes the far one as long as it can be.
        far = lng > 0 ? copy_cap(OP_COPY_FAR, end, i) : window_length_at(OP_COPY_FAR, end, i, finder, far);
        uint32_t s8 = stride8_length_at(in, end, i, finder, stride8_distance);
        packed[i - from] = far | (lng << 5) | (s8 << 14);
    }
}

void unpack_lengths(uint32_t packed, uint32_t lengths[3])
{
    lengths[0] = packed & 31;
    lengths[1] = (packed >> 5) & 511;
    lengths[2] = (packed >> 14) & 31;
}

// Enters position j with its cost into every table.
void put_entries(Parser& p, size_t j, uint32_t cost)
{
    p.costs.at[j % RING] = cost;
    p.fixed1.put(p.costs, j, p.n);
    p.fixed2.put(p.costs, j);
    p.fixed3.put(p.costs, j);
    p.growing2.put(p.costs, j);
    p.growing3.put(p.costs, j);
    p.growing4.put(p.costs, j);
    p.literals.put(candidate<1, true>(p.costs, j));
}

// The most bytes one code covers (an interleave of quads at its cap): the
// step at i depends on what follows only through cost[i + 1 .. i + REACH].
constexpr size_t REACH = spec_of(OP_FIX3_INTERLEAVE).cap() * spec_of(OP_FIX3_INTERLEAVE).group;
static_assert(REACH < RING && REACH + COUNT_CEILING < 65536, "the rings hold every edge");

// Empty tables whose costs start at `top`: the sparse table's ranges stop
// there.
void parser_reset(Parser& p, const uint8_t* in, size_t top)
{
    p.in = in;
    p.n = top;
    p.fixed2.clear();
    p.fixed3.clear();
    p.growing2.clear();
    p.growing3.clear();
    p.growing4.clear();
    p.literals.head = p.literals.tail = 0;
}

// The chosen step at one position, for emission: its code byte, the bytes
// it covers and, for a copy on the path, its distance.
uint32_t step_pack(uint8_t op, uint32_t covered, uint32_t extra)
{
    return op | (covered << 8) | (extra << 19);
}
uint8_t step_op(uint32_t step) { return uint8_t(step); }
uint32_t step_covered(uint32_t step) { return (step >> 8) & 2047; }
uint32_t step_extra(uint32_t step) { return step >> 19; }

// One block of the parse: positions [start, end) are its own; it is parsed
// over [start, stop) as if the input ended at stop, which changes no step
// before `end` once stop - end >= REACH (see parse_blocks).
struct Span {
    size_t start, end, stop;
};

// What a parse of a block leaves for its neighbours: the costs of its first
// REACH positions (cost[stop] included when it lies among them), and those
// it found at [end, end + REACH) with the counts there, for a redo.
struct Boundary {
    std::vector<uint32_t> head;
    std::vector<uint32_t> tail;
    Counts counts_at_end;
};

std::vector<uint32_t> ring_costs(const Parser& p, size_t from, size_t count)
{
    std::vector<uint32_t> costs(count);
    for (size_t k = 0; k < count; ++k)
        costs[k] = p.costs.at[(from + k) % RING];
    return costs;
}

size_t head_count(const Span& s)
{
    return std::min(s.stop - s.start + 1, REACH);
}

// The backward parse of positions [span.start, top) where the tables already
// hold the costs from top on and `counts` those at top; `lengths` start at
// span.start. Steps before span.end go to steps[].
void parse_down(Parser& p, const Span& span, size_t top, const uint32_t* lengths, Counts& counts,
                uint32_t* steps, Boundary& b, bool keep_tail)
{
    for (size_t i = top; i-- > span.start;) {
        count_patterns(p.in, span.stop, i, counts);
        uint32_t found[3];
        unpack_lengths(lengths[i - span.start], found);
        Step best = best_step(p, counts, i, found);
        put_entries(p, i, best.cost);
        if (i >= span.end) {
            if (i == span.end && keep_tail) {
                b.tail = ring_costs(p, i, REACH);
                b.counts_at_end = counts;
            }
            continue;
        }
        steps[i] = step_pack(best.op, best.covered, 0);
    }
    b.head = ring_costs(p, span.start, head_count(span));
}

// A block parsed as if the input ended at span.stop, from a cost of 0 there.
// A block that is the whole input writes its steps over its lengths.
void parse_alone(const uint8_t* in, const Span& span, uint32_t* steps, Boundary& b)
{
    bool whole = span.start == 0 && span.end == span.stop;
    Block<uint32_t> own;
    uint32_t* lengths = whole ? steps : (own = Block<uint32_t>(span.stop - span.start)).get();
    copy_lengths(in, span.stop, span.start, span.stop, lengths);
    Block<Parser> parser(1, true);
    parser_reset(*parser, in, span.stop);
    put_entries(*parser, span.stop, 0); // the end costs nothing more
    Counts counts;
    std::memset(&counts, 0, sizeof counts);
    parse_down(*parser, span, span.stop, lengths, counts, steps, b, span.end < span.stop);
}

// The block again, its tables seeded with the costs the next block settled
// on: the steps are those of the whole input's parse.
void parse_seeded(const uint8_t* in, const Span& span, const std::vector<uint32_t>& next_head,
                  uint32_t* steps, Boundary& b)
{
    Block<uint32_t> lengths(span.end - span.start);
    copy_lengths(in, span.stop, span.start, span.end, lengths.get());
    Block<Parser> parser(1, true);
    size_t top = span.end + next_head.size() - 1;
    parser_reset(*parser, in, top);
    // The literal window drops what lies out of reach before each entry,
    // as the parse does.
    put_entries(*parser, top, next_head[top - span.end]);
    for (size_t j = top; j-- > span.end;) {
        parser->literals.front(j + LITERAL_RUN_MAX);
        put_entries(*parser, j, next_head[j - span.end]);
    }
    Counts counts = b.counts_at_end;
    parse_down(*parser, span, span.end, lengths.get(), counts, steps, b, false);
}

// Whether two runs of costs differ by one constant.
bool differ_by_constant(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t k = 1; k < a.size(); ++k)
        if (int64_t(a[k]) - a[0] != int64_t(b[k]) - b[0])
            return false;
    return true;
}

} // namespace

BestLayout best_layout(size_t n, unsigned threads)
{
    BestLayout layout;
    if (threads <= 1)
        return layout; // one block: the sequential parse
    size_t blocks = size_t(threads) * BEST_BLOCKS_PER_THREAD;
    size_t block = (n + blocks - 1) / blocks;
    layout.block = std::max(block, BEST_BLOCK_MIN);
    layout.overlap = BEST_OVERLAP;
    return layout;
}

namespace {

std::vector<Span> spans_of(size_t n, const BestLayout& layout)
{
    size_t block = std::max(layout.block, REACH);
    size_t overlap = std::max(layout.overlap, REACH);
    std::vector<Span> spans;
    for (size_t start = 0; start == 0 || start < n; start += block) {
        size_t end = n - start <= block ? n : start + block;
        spans.push_back(Span{start, end, std::min(n, end + overlap)});
        if (end == n)
            break;
    }
    return spans;
}

// The parse in blocks. Why a block parsed alone gives the true steps once
// the costs it found at [end, end + REACH) are the true ones plus a
// constant: the step at i is the least of size + cost[j] over the edges
// i -> j, j <= i + REACH, the earliest-found among equal sizes and covers;
// edges and sizes come from the bytes, which are the same (with stop - i >
// REACH no edge before end is cut short by the false end). Every table
// ranks candidates by cost[j], or by stride × cost[j] + j within one
// stride, so adding a constant to all the costs in reach adds a constant
// to every candidate's key and to every size + cost[j], and no comparison
// or tie changes; by induction down from end, costs stay shifted by the
// same constant and every step is the same. A block that fails the test is
// parsed again with the true costs (or shifted ones) as its seed.
std::vector<Boundary> parse_blocks(const uint8_t* in, const std::vector<Span>& spans,
                                   unsigned threads, uint32_t* steps, BestTally* tally)
{
    std::vector<Boundary> bounds(spans.size());
    share(spans.size(), threads,
          [&](size_t k) { parse_alone(in, spans[k], steps, bounds[k]); });
    for (size_t k = spans.size() - 1; k-- > 0;) {
        const Span& span = spans[k];
        bool exact = span.stop == spans.back().end;
        if (exact || differ_by_constant(bounds[k].tail, bounds[k + 1].head)) {
            if (tally)
                ++tally->kept;
            continue;
        }
        parse_seeded(in, span, bounds[k + 1].head, steps, bounds[k]);
        if (tally)
            ++tally->redone;
    }
    return bounds;
}

// The first position of the parse's path in each block; the path starts at
// 0 and goes on by the steps' covers.
std::vector<size_t> path_entries(const std::vector<Span>& spans, const uint32_t* steps)
{
    std::vector<size_t> entries;
    size_t i = 0;
    for (const Span& span : spans) {
        while (i < span.start)
            i += step_covered(steps[i]);
        entries.push_back(i);
    }
    return entries;
}

// Gives the copies on the path in [from, end) the distance of the longest
// match there, which reaches at least as far as the step needs. The index
// starts at the block, with the window behind it.
void find_distances(const uint8_t* in, size_t n, size_t from, size_t end, uint32_t* steps)
{
    if (from >= end)
        return;
    std::unique_ptr<MatchFinder> index = match_finder_open(in, n, MatchUse::COPIES, end - from);
    for (size_t i = from; i < end; i += step_covered(steps[i])) {
        uint32_t step = steps[i];
        uint8_t op = step_op(step);
        if (is_copy(op)) {
            Match m = longest_copy(op, in, n, i, index.get());
            steps[i] = step_pack(op, step_covered(step), m.distance);
        }
    }
}

// Writes the steps on the path from the start.
void emit(const uint8_t* in, size_t n, const uint32_t* steps, OutputBuffer& out)
{
    Candidate code;
    out.base[out.pos++] = COMPRESSED_MARK;
    for (size_t i = 0; i < n;) {
        out.make_room();
        uint32_t step = steps[i];
        uint8_t op = step_op(step);
        uint32_t covered = step_covered(step);
        if (op == OP_LITERAL) {
            out.base[out.pos++] = uint8_t(covered - 1);
            std::memcpy(out.base + out.pos, in + i, covered);
            out.pos += covered;
        } else {
            if (is_copy(op))
                write_copy_code(op, step_extra(step), covered, code);
            else
                write_run_code(op, in, i, covered / spec_of(op).group, code);
            std::memcpy(out.base + out.pos, code.code, code.code_size);
            out.pos += code.code_size;
        }
        i += covered;
    }
    out.base[out.pos++] = OP_END;
}

} // namespace

OutputBuffer encode_best_in_blocks(const uint8_t* in, size_t n, unsigned threads,
                                   const BestLayout& layout, BestTally* tally)
{
    std::vector<Span> spans = spans_of(n, layout);
    Block<uint32_t> steps(n);
    parse_blocks(in, spans, threads, steps.get(), tally);
    std::vector<size_t> entries = path_entries(spans, steps.get());
    share(spans.size(), threads,
          [&](size_t k) { find_distances(in, n, entries[k], spans[k].end, steps.get()); });
    OutputBuffer out;
    emit(in, n, steps.get(), out);
    return out;
}

OutputBuffer encode_best_shared(const uint8_t* in, size_t n, unsigned threads)
{
    return encode_best_in_blocks(in, n, threads, best_layout(n, threads), nullptr);
}

OutputBuffer encode_best(const uint8_t* in, size_t n)
{
    return encode_best_shared(in, n, 1);
}

} // namespace velpack
