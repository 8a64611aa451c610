#include "codec/smallest_encoder.h"

#include <algorithm>
#include <cstring>
#include <vector>


#include "codec/copy_finders.h"
#include "codec/copy_index.h"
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

struct Costs {
    uint32_t at[RING]; // cost[j] for the positions after the current one
};

template <unsigned STRIDE, bool SCALED>
uint64_t candidate(const Costs& c, size_t j)
{
    uint32_t cost = c.at[j % RING];
    return pack(SCALED ? uint32_t(STRIDE * cost + j) : cost, j);
}

// The least candidate over the range first, first + STRIDE, ..., last of
// one edge kind, as a queue per residue class whose front is its least
// candidate. From one position to the one STRIDE lower, an edge's range
// gains a position at its low end and keeps its high end, or loses its top
// position when the count is at the code's cap: a pattern's count grows by
// one a group, and a copy at i is at least one shorter at i + 1. So each
// position enters and leaves a queue once; a range that does not follow on
// (a pattern starting again, the parse's first positions) fills it anew,
// which happens when the range is one position long but for the first.
template <unsigned STRIDE, bool SCALED>
struct Window {
    static constexpr size_t SIZE = 256; // the most counts of any code
    struct Queue {
        uint64_t entries[SIZE]; // entries[head % SIZE] .. entries[(tail - 1) % SIZE]
        uint32_t head, tail;
        uint32_t first, last; // the range the queue holds
    } queues[STRIDE];

    void clear()
    {
        for (Queue& q : queues)
            q.head = q.tail = q.first = q.last = 0; // first = 0 follows on from nothing
    }

    // A later, smaller candidate makes the ones behind it useless
    // (candidates differ in their position).
    static uint32_t put(Queue& q, uint32_t head, uint32_t tail, uint64_t e)
    {
        while (tail != head && q.entries[(tail - 1) % SIZE] > e)
            --tail;
        q.entries[tail % SIZE] = e;
        return tail + 1;
    }

    uint64_t get(const Costs& c, size_t first, size_t last)
    {
        Queue& q = queues[first % STRIDE];
        if (__builtin_expect(first + STRIDE == q.first && last <= q.last, 1)) {
            uint32_t head = q.head;
            if (last != q.last)
                while (head != q.tail && unpacked_position(q.entries[head % SIZE]) > last)
                    ++head;
            q.tail = put(q, head, q.tail, candidate<STRIDE, SCALED>(c, first));
            q.head = head;
        } else {
            fill(q, c, first, last);
        }
        q.first = uint32_t(first);
        q.last = uint32_t(last);
        return q.entries[q.head % SIZE];
    }

    // get for a range that moves down one stride a call with its high end
    // at most one stride lower (the literal runs': their cap or the end of
    // the input): then at most the front entry leaves. A window read this
    // way is read no other way.
    uint64_t slide(const Costs& c, size_t first, size_t last)
    {
        Queue& q = queues[first % STRIDE];
        if (__builtin_expect(first + STRIDE == q.first, 1)) {
            uint32_t head = q.head + (unpacked_position(q.entries[q.head % SIZE]) > last);
            q.tail = put(q, head, q.tail, candidate<STRIDE, SCALED>(c, first));
            q.head = head;
        } else {
            fill(q, c, first, last);
        }
        q.first = uint32_t(first);
        return q.entries[q.head % SIZE];
    }

    // The range that does not follow on, entered whole. Out of line: it is
    // met rarely, and inline it cost the common path instructions.
    [[gnu::noinline]] static void fill(Queue& q, const Costs& c, size_t first, size_t last)
    {
        uint32_t tail = 0;
        for (size_t j = last;; j -= STRIDE) {
            tail = put(q, 0, tail, candidate<STRIDE, SCALED>(c, j));
            if (j == first)
                break;
        }
        q.head = 0;
        q.tail = tail;
    }
};

// Counts of every run pattern at one position; each follows from the count
// a group further on. Positions fit in 32 bits, and so do counts.
enum Pattern { RUN, PAIRS, TRIPLES, FIX1, FIX2, FIX3, UP, DOWN, STEP, WORDS, PATTERNS };
constexpr size_t COUNT_RING = 8;

struct Counts {
    uint32_t at[PATTERNS][COUNT_RING];
};

uint32_t one_more(const Counts& c, Pattern p, size_t j)
{
    return c.at[p][j % COUNT_RING] + 1u;
}

// Whether the bytes at b may let any pattern go on past its first group
// (past its first two values for the sequences with any step): each one's
// test implies one of these. A run or a slope of one (up or down) needs the
// second byte within one of the first; every other pattern one of the
// equalities that any_run_may_start tests.
bool some_pattern_may_go_on(const uint8_t* b)
{
    unsigned near = uint8_t(b[1] - b[0] + 1) <= 2;
    return (near | unsigned(any_run_may_start(b))) != 0;
}

// The counts at i where the 8 bytes a test reads all lie inside the input:
// the tests of count_patterns_near_end without their bounds, each count
// chosen without a branch. Where no pattern may go on, every count is that
// of a first group alone, below its codes' least (see patterns_below_least),
// and false says so.
bool count_patterns_inside(const uint8_t* in, size_t i, Counts& c)
{
    const uint8_t* b = in + i;
    uint64_t v;
    std::memcpy(&v, b, 8);
    uint16_t s = word_step_at(in, i);
    uint16_t w0 = uint16_t(v), w1 = uint16_t(v >> 16), w2 = uint16_t(v >> 32);
    bool words = w1 == uint16_t(w0 + s);
    if (!some_pattern_may_go_on(b)) {
        for (Pattern p : {RUN, PAIRS, TRIPLES, FIX1, FIX2, FIX3, UP, DOWN})
            c.at[p][i % COUNT_RING] = 1;
        c.at[STEP][i % COUNT_RING] = 2;
        c.at[WORDS][i % COUNT_RING] = words ? 2 : 1;
        return false;
    }
    auto set = [&](Pattern p, bool goes_on, size_t j, uint32_t otherwise) {
        c.at[p][i % COUNT_RING] = goes_on ? one_more(c, p, j) : otherwise;
    };
    // Byte k of apartD is b[k] ^ b[k + D]: the equalities of a group
    // with the one D bytes on, all from one load (little-endian hosts).
    const uint64_t apart1 = v ^ (v >> 8), apart2 = v ^ (v >> 16), apart3 = v ^ (v >> 24),
                   apart4 = v ^ (v >> 32);
    set(RUN, (apart1 & 0xFF) == 0, i + 1, 1);
    set(PAIRS, (apart2 & 0xFFFF) == 0, i + 2, 1);
    set(TRIPLES, (apart3 & 0xFFFFFF) == 0, i + 3, 1);
    set(FIX1, (apart2 & 0xFF) == 0, i + 2, 1);
    set(FIX2, (apart3 & 0xFFFF) == 0, i + 3, 1);
    set(FIX3, (apart4 & 0xFFFFFF) == 0, i + 4, 1);
    set(UP, b[1] == uint8_t(b[0] + 1), i + 1, 1);
    set(DOWN, b[1] == uint8_t(b[0] - 1), i + 1, 1);
    set(STEP, uint8_t(b[2] - b[1]) == uint8_t(b[1] - b[0]), i + 1, 2);
    set(WORDS, words && w2 == uint16_t(w1 + s), i + 2, words ? 2 : 1);
    return true;
}

void count_patterns_near_end(const uint8_t* in, size_t n, size_t i, Counts& c)
{
    auto set = [&](Pattern p, uint32_t v) { c.at[p][i % COUNT_RING] = v; };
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
    uint32_t step = 1;
    if (i + 1 < n) {
        uint8_t d = uint8_t(in[i + 1] - in[i]);
        step = byte_step_continues(in, n, i + 1, d) ? one_more(c, STEP, i + 1) : 2;
    }
    set(STEP, step);
    // Likewise for words, whose step comes from the low bytes.
    uint32_t words = 1;
    if (i + 2 < n) {
        uint16_t s = word_step_at(in, i);
        if (word_step_continues(in, n, i, s))
            words = word_step_continues(in, n, i + 2, s) ? one_more(c, WORDS, i + 2) : 2;
    }
    set(WORDS, words);
}

// Counts of every pattern at i, from those at i + 1 .. i + 4. False only
// where no run-pattern code can start at i (near the end it says true).
bool count_patterns(const uint8_t* in, size_t n, size_t i, Counts& c)
{
    if (n - i >= 8)
        return count_patterns_inside(in, i, c);
    count_patterns_near_end(in, n, i, c);
    return true;
}

// A pattern that does not go on past its first group has the count 1 (2 for
// the sequences with any step): below the least count of each of its codes.
constexpr bool patterns_below_least()
{
    for (uint8_t op : {OP_NIBBLE_RUN, OP_BYTE_RUN, OP_NIBBLE_PAIR_RUN, OP_PAIR_RUN, OP_TRIPLE_RUN,
                       OP_FIX1_INTERLEAVE, OP_FIX2_INTERLEAVE, OP_FIX3_INTERLEAVE, OP_BYTE_UP,
                       OP_BYTE_DOWN})
        if (row_of(op).min <= 1)
            return false;
    return row_of(OP_BYTE_STEP).min > 2 && row_of(OP_WORD_STEP).min > 2;
}
static_assert(patterns_below_least(), "a pattern that stops at once offers no code");

// The best edge found so far at one position: the least cost, and among
// equal costs the most bytes covered, ranked by one comparison of
// (cost << 32) | (0xFFFFFFFF - covered).
struct Step {
    uint64_t rank;
    uint8_t op;
    uint32_t cost() const { return uint32_t(rank >> 32); }
    uint32_t covered() const { return 0xFFFFFFFFu - uint32_t(rank); }
};

void take_if_better(Step& best, uint8_t op, uint64_t rank)
{
    if (rank < best.rank)
        best = Step{rank, op};
}

void consider(Step& best, uint8_t op, uint32_t cost, uint32_t covered)
{
    take_if_better(best, op, uint64_t(cost) << 32 | (0xFFFFFFFFu - covered));
}

// consider for the edge from i to a window's entry e whose cost is its key
// plus `added` (modulo 2^64): the entry packs (key << 32) | (0xFFFFFFFF - j),
// and 0xFFFFFFFF - (j - i) is its low half plus i, with no carry (j >= i).
void consider_entry(Step& best, uint8_t op, uint64_t e, uint64_t added, size_t i)
{
    take_if_better(best, op, e + (added << 32) + i);
}

// One window per edge kind. The two pair runs share theirs: their ranges
// are the same, and a pair run takes one form or the other.
struct Parser {
    const uint8_t* in;
    size_t n; // the last position with a cost
    Costs costs;
    Window<1, false> nibble_run, byte_run, byte_up, byte_down, byte_step;
    Window<2, false> pair_run, word_step;
    Window<3, false> triple_run;
    Window<2, true> fix1;
    Window<3, true> fix2;
    Window<4, true> fix3;
    Window<1, false> copy_far, copy_long, copy_stride8;
    Window<1, true> literals;
};

static_assert(row_of(OP_NIBBLE_PAIR_RUN).min == row_of(OP_PAIR_RUN).min &&
                  row_of(OP_NIBBLE_PAIR_RUN).cap() == row_of(OP_PAIR_RUN).cap(),
              "the pair runs share a window");

unsigned at_most(unsigned count, unsigned cap)
{
    return count < cap ? count : cap;
}

// A run-pattern code, for every count from its minimum to `found`. An
// interleave's size grows by a byte a group, so its window ranks
// STRIDE × cost[j] + j and the count is (j - i) / STRIDE. The code is not
// ranked when all its ends lie at or before i + `shadow` (see Shadows).
template <uint8_t OP, unsigned STRIDE, bool GROWS>
void edge_of(Parser& p, Window<STRIDE, GROWS>& window, Step& best, size_t i, unsigned found,
             unsigned shadow = 0)
{
    constexpr const CodeRow& row = row_of(OP);
    static_assert(row.group == STRIDE && row.grows == GROWS &&
                      row.cap() - row.min < Window<STRIDE, GROWS>::SIZE,
                  "a window per stride holds every count");
    if (found < row.min) // the cap is at least the minimum
        return;
    unsigned high = at_most(found, row.cap());
    if (STRIDE * high <= shadow)
        return;
    uint64_t e = window.get(p.costs, i + STRIDE * row.min, i + STRIDE * high);
    if constexpr (GROWS)
        consider(best, OP, uint32_t((unpacked_key(e) - i) / STRIDE) + row.size,
                 uint32_t(unpacked_position(e) - i));
    else
        consider_entry(best, OP, e, row.size, i);
}

// The size of a code of `op` for each byte it ends at, whatever its count:
// its size, and at least one byte more for a code that grows.
constexpr unsigned least_size(uint8_t op)
{
    return row_of(op).size + (row_of(op).grows ? row_of(op).min : 0);
}

// The first end of a code of `op` at i, less i.
constexpr unsigned first_end(uint8_t op)
{
    return row_of(op).min * row_of(op).group;
}

// Where one edge kind shadows another, the other need not be ranked: if
// the first kind ends at every position from i + a to i + b, and the
// second only at positions in that stretch for no fewer bytes each (and
// comes later in the order of code bytes when as few), then the second's
// best edge is no smaller than the first's best, and where as small it
// covers no more, or as much and loses on the code byte. Skipping it
// leaves the step the same; its window fills anew when next asked. The
// runs of one byte shadow most kinds inside a run, where all of them are
// found at once; a stride-8 copy as long as the far copy shadows it. A run
// of pairs (of triples) ends at every second (third) byte of its stretch,
// which are all the ends of the codes whose group is a multiple of its own:
// it shadows those of them that start no nearer and cost no less.
// `nibble` and `byte` are the last ends of the nibble and byte runs at i
// less i (0: none).
struct Shadows {
    unsigned nibble, byte;
};

Shadows shadows_at(const uint8_t* b, unsigned run)
{
    unsigned nibble = b[0] <= 0x0F && run >= row_of(OP_NIBBLE_RUN).min
                          ? at_most(run, row_of(OP_NIBBLE_RUN).cap()) : 0;
    unsigned byte = run >= row_of(OP_BYTE_RUN).min ? at_most(run, row_of(OP_BYTE_RUN).cap()) : 0;
    return Shadows{nibble, byte > nibble ? byte : nibble};
}

// Whether the runs of one byte shadow the code `op` (the nibble run then
// shadows whatever the byte run does).
constexpr bool run_shadows(uint8_t op)
{
    return first_end(op) >= first_end(OP_BYTE_RUN) && least_size(op) >= least_size(OP_BYTE_RUN) &&
           op > OP_BYTE_RUN;
}

static_assert(first_end(OP_NIBBLE_RUN) <= first_end(OP_BYTE_RUN) &&
                  least_size(OP_NIBBLE_RUN) < least_size(OP_BYTE_RUN),
              "the nibble run shadows the byte run");
static_assert(run_shadows(OP_NIBBLE_PAIR_RUN) && run_shadows(OP_PAIR_RUN) &&
                  run_shadows(OP_TRIPLE_RUN) && run_shadows(OP_FIX1_INTERLEAVE) &&
                  run_shadows(OP_FIX2_INTERLEAVE) && run_shadows(OP_FIX3_INTERLEAVE) &&
                  run_shadows(OP_BYTE_UP) && run_shadows(OP_BYTE_DOWN) &&
                  run_shadows(OP_BYTE_STEP) && run_shadows(OP_WORD_STEP) &&
                  run_shadows(OP_COPY_FAR) && run_shadows(OP_COPY_LONG),
              "a run of one byte shadows these codes");
static_assert(first_end(OP_NIBBLE_RUN) <= first_end(OP_COPY_STRIDE8) &&
                  least_size(OP_NIBBLE_RUN) <= least_size(OP_COPY_STRIDE8) &&
                  OP_NIBBLE_RUN < OP_COPY_STRIDE8,
              "the nibble run shadows the stride-8 copy");
// Whether a run of the group of `run` shadows the code `op`.
constexpr bool group_run_shadows(uint8_t run, uint8_t op)
{
    return row_of(op).group % row_of(run).group == 0 && first_end(op) >= first_end(run) &&
           least_size(op) >= least_size(run) && op > run;
}

static_assert(group_run_shadows(OP_PAIR_RUN, OP_FIX1_INTERLEAVE) &&
                  group_run_shadows(OP_PAIR_RUN, OP_FIX3_INTERLEAVE) &&
                  group_run_shadows(OP_PAIR_RUN, OP_WORD_STEP) &&
                  group_run_shadows(OP_TRIPLE_RUN, OP_FIX2_INTERLEAVE),
              "a run of pairs or triples shadows these codes");
static_assert(least_size(OP_NIBBLE_PAIR_RUN) <= least_size(OP_PAIR_RUN) &&
                  OP_NIBBLE_PAIR_RUN < OP_PAIR_RUN,
              "the nibble form shadows whatever the pair run does");

// The last end of a run of groups (pairs, triples) of `count` groups at i,
// less i, or 0 where it has too few.
template <uint8_t OP>
unsigned group_run_end(unsigned count)
{
    constexpr const CodeRow& row = row_of(OP);
    return count >= row.min ? row.group * at_most(count, row.cap()) : 0;
}

static_assert(first_end(OP_COPY_STRIDE8) <= first_end(OP_COPY_FAR) &&
                  least_size(OP_COPY_STRIDE8) < least_size(OP_COPY_FAR),
              "the stride-8 copy shadows the far copy");

// The run-pattern edges at i, in the order of their code bytes; gives the
// shadows the runs of one byte cast there.
Shadows pattern_edges(Parser& p, const Counts& c, size_t i, Step& best)
{
    const uint8_t* b = p.in + i;
    auto count = [&](Pattern pattern) { return unsigned(c.at[pattern][i % COUNT_RING]); };
    unsigned run = count(RUN), pairs = count(PAIRS);
    Shadows shade = shadows_at(b, run);
    if (b[0] <= 0x0F)
        edge_of<OP_NIBBLE_RUN>(p, p.nibble_run, best, i, run);
    edge_of<OP_BYTE_RUN>(p, p.byte_run, best, i, run, shade.nibble);
    // Where the nibble form exists it costs less for the same pairs.
    if (pairs >= 2 && b[0] <= 0x0F && b[1] <= 0x0F)
        edge_of<OP_NIBBLE_PAIR_RUN>(p, p.pair_run, best, i, pairs, shade.byte);
    else
        edge_of<OP_PAIR_RUN>(p, p.pair_run, best, i, pairs, shade.byte);
    unsigned triples = count(TRIPLES);
    edge_of<OP_TRIPLE_RUN>(p, p.triple_run, best, i, triples, shade.byte);
    // Each shadow alone covers every end of these codes up to it.
    unsigned by_pairs = std::max(shade.byte, group_run_end<OP_PAIR_RUN>(pairs));
    unsigned by_triples = std::max(shade.byte, group_run_end<OP_TRIPLE_RUN>(triples));
    edge_of<OP_FIX1_INTERLEAVE>(p, p.fix1, best, i, count(FIX1), by_pairs);
    edge_of<OP_FIX2_INTERLEAVE>(p, p.fix2, best, i, count(FIX2), by_triples);
    edge_of<OP_FIX3_INTERLEAVE>(p, p.fix3, best, i, count(FIX3), by_pairs);
    edge_of<OP_BYTE_UP>(p, p.byte_up, best, i, count(UP), shade.byte);
    edge_of<OP_BYTE_DOWN>(p, p.byte_down, best, i, count(DOWN), shade.byte);
    edge_of<OP_BYTE_STEP>(p, p.byte_step, best, i, count(STEP), shade.byte);
    edge_of<OP_WORD_STEP>(p, p.word_step, best, i, count(WORDS), by_pairs);
    return shade;
}

// Every edge at i; lengths[] are the longest copies there. Where no pattern
// goes on (`patterns` false), every pattern edge would return at once, no
// window touched, and the run of one byte is 1 byte long and shadows
// nothing: those edges are passed over whole, as are the copies' where no
// copy is long enough.
Step best_step(Parser& p, const Counts& c, size_t i, bool patterns, const uint32_t lengths[3])
{
    Step best{~uint64_t(0), 0}; // no cost yet, nothing covered
    Shadows shade{0, 0};
    if (patterns)
        shade = pattern_edges(p, c, i, best);
    // A long copy is sought only where the far copy reaches its cap.
    unsigned stride8 = lengths[2] >= row_of(OP_COPY_STRIDE8).min ? lengths[2] : 0;
    if (stride8 || lengths[0] >= row_of(OP_COPY_FAR).min) {
        edge_of<OP_COPY_FAR>(p, p.copy_far, best, i, lengths[0], std::max(shade.byte, stride8));
        edge_of<OP_COPY_LONG>(p, p.copy_long, best, i, lengths[1], shade.byte);
        edge_of<OP_COPY_STRIDE8>(p, p.copy_stride8, best, i, stride8, shade.nibble);
    }
    // Literal runs of 1..240 bytes up to the last cost: key j + cost[j],
    // size k + 1.
    size_t last = std::min(i + LITERAL_RUN_MAX, p.n);
    uint64_t e = p.literals.slide(p.costs, i + 1, last);
    consider_entry(best, OP_LITERAL, e, row_of(OP_LITERAL).size - uint64_t(i), i);
    return best;
}

// The most bytes a copy code `OP` may cover at i: copy_cap with the code's
// cap folded in, as this runs three times a position.
template <uint8_t OP>
uint32_t cap_of(size_t n, size_t i)
{
    constexpr uint32_t cap = row_of(OP).cap();
    return n - i < cap ? uint32_t(n - i) : cap;
}

// The longest stride-8 copy at i (or a length below its minimum);
// `last_distance` is the one that served the position before, `before` the
// length found there, and `far` the longest far copy at i. Its distances
// are among the far copy's, so no stride-8 copy is longer than `far` (known
// exactly from the far copy's minimum on), nor than the cap: a copy from
// `last_distance` that long is as long as any, which spares the search
// inside repeats. Otherwise the same distance still reaches one byte less
// than before, and only longer ones are sought, no longer than that bound.
// Where `before` is at least that bound, or one short of it, no bytes or
// one tell whether `last_distance` reaches it; it reaches `before` less
// one wherever `before` is not 0.
uint32_t stride8_length_at(const uint8_t* in, size_t n, size_t i, CopyIndex* finder,
                           uint32_t far, uint32_t before, uint32_t& last_distance)
{
    constexpr uint32_t far_min = row_of(OP_COPY_FAR).min;
    constexpr uint32_t min = row_of(OP_COPY_STRIDE8).min;
    uint32_t most = std::min(cap_of<OP_COPY_STRIDE8>(n, i), far >= far_min ? far : far_min - 1);
    uint32_t first = stride8_first_distance(i);
    if (most < min || first == 0)
        return 0;
    if (before >= most) {
        uint32_t reached = before - 1;
        if (reached >= most || in[i + reached] == in[i + reached - last_distance])
            return most;
    } else if (copy_distance_allowed(OP_COPY_STRIDE8, i, last_distance) &&
               common_length(in + i - last_distance, in + i, most) == most) {
        return most;
    }
    uint32_t floor = before > min ? before - 1 : 0;
    return copy_index_held_stride8_length(finder, i, first, floor, most, last_distance);
}

// The longest far or long copy at i, given the one at i - 1 and
// `distance`, one that reached it there: the same distance still reaches
// one byte less, so only longer ones are sought. Where one byte more is the
// cap (the copy at i - 1 reached its cap, as inside long repeats), that
// distance's byte there tells at once whether it reaches the cap, with no
// walk. `distance` becomes the one that reaches the length found.
template <uint8_t OP>
uint32_t window_length_at(const uint8_t* in, size_t n, size_t i, CopyIndex* finder,
                          uint32_t before, uint32_t& distance)
{
    uint32_t cap = cap_of<OP>(n, i);
    if (i == 0 || cap < row_of(OP_COPY_FAR).min)
        return 0;
    uint32_t floor = before > 0 ? before - 1 : 0;
    if (floor + 1 == cap && in[i + floor] == in[i + floor - distance])
        return cap;
    if (OP == OP_COPY_LONG && floor < row_of(OP_COPY_LONG).min - 1u)
        floor = row_of(OP_COPY_LONG).min - 1u; // shorter ones are of no use to it
    return copy_index_held_length(finder, i, window_at(i, row_of(OP).window), floor, cap, distance);
}

// Bits of each packed length: enough for the long copy's cap.
constexpr unsigned LENGTH_BITS = 9;
constexpr uint32_t LENGTH_MASK = (1u << LENGTH_BITS) - 1;
static_assert(row_of(OP_COPY_LONG).cap() <= LENGTH_MASK && 3 * LENGTH_BITS <= 32,
              "three lengths in a word");

// The longest copy of each kind at positions [from, to), found in one
// forward pass (the search needs increasing positions), packed 9 bits
// apart in the order of the codes (see longest_of). The index sees the
// input as ending at `end`, and the window behind `from`: every search
// answers what it would over the whole of in[0, end), whatever it was
// asked before, so any block can start its own.
void copy_lengths(const uint8_t* in, size_t end, size_t from, size_t to, uint32_t* packed)
{
    std::unique_ptr<CopyIndex> index = copy_index_open(in, end, CopyUse::LENGTHS_ONLY);
    CopyIndex* finder = index.get();
    uint32_t far = 0, lng = 0, s8 = 0, far_distance = 0, long_distance = 0, stride8_distance = 0;
    for (size_t i = from; i < to; ++i) {
        copy_index_reach(finder, i);
        // A long copy at i - 1's distance reaches at least 20 bytes here,
        // and makes the far one as long as it can be; a far copy short of
        // its cap rules out a long one (see find_copies_at), which spares
        // most of the long searches.
        const uint32_t far_cap = cap_of<OP_COPY_FAR>(end, i);
        if (lng > row_of(OP_COPY_LONG).min) {
            far = far_cap;
            far_distance = long_distance;
        } else {
            far = window_length_at<OP_COPY_FAR>(in, end, i, finder, far, far_distance);
        }
        lng = far == far_cap ? window_length_at<OP_COPY_LONG>(in, end, i, finder, lng, long_distance) : 0;
        if (lng < row_of(OP_COPY_LONG).min)
            lng = 0;
        s8 = stride8_length_at(in, end, i, finder, far, s8, stride8_distance);
        packed[i - from] = far | (lng << LENGTH_BITS) | (s8 << 2 * LENGTH_BITS);
    }
}

void unpack_lengths(uint32_t packed, uint32_t lengths[3])
{
    for (unsigned k = 0; k < 3; ++k)
        lengths[k] = (packed >> k * LENGTH_BITS) & LENGTH_MASK;
}

// For a copy step, the longest match of its code there, from the packed
// lengths; what it gives for the other codes goes unread. The first
// pass's cap equals the whole input's before a block's end (the block is
// parsed more than any copy's cap past it).
uint32_t longest_of(uint8_t op, uint32_t packed)
{
    return (packed >> (unsigned(op - OP_COPY_FAR) & 3) * LENGTH_BITS) & LENGTH_MASK;
}
static_assert(OP_COPY_LONG == OP_COPY_FAR + 1 && OP_COPY_STRIDE8 == OP_COPY_FAR + 2,
              "the copy codes in the order of their lengths");

// Gives position j its cost; the windows read it when their ranges reach it.
void put_cost(Parser& p, size_t j, uint32_t cost)
{
    p.costs.at[j % RING] = cost;
}

// The most bytes one code covers (an interleave of quads at its cap): the
// step at i depends on what follows only through cost[i + 1 .. i + REACH].
constexpr size_t REACH = row_of(OP_FIX3_INTERLEAVE).cap() * row_of(OP_FIX3_INTERLEAVE).group;
static_assert(REACH < RING, "the ring holds every edge");

// Empty windows over costs that start at `top`.
void parser_reset(Parser& p, const uint8_t* in, size_t top)
{
    p.in = in;
    p.n = top;
    for (auto* w : {&p.nibble_run, &p.byte_run, &p.byte_up, &p.byte_down, &p.byte_step, &p.copy_far,
                    &p.copy_long, &p.copy_stride8})
        w->clear();
    p.pair_run.clear();
    p.word_step.clear();
    p.triple_run.clear();
    p.fix1.clear();
    p.fix2.clear();
    p.fix3.clear();
    p.literals.clear();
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

static_assert(row_of(OP_COPY_LONG).cap() < REACH, "a block's copies see its input whole");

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
        bool patterns = count_patterns(p.in, span.stop, i, counts);
        uint32_t found[3], packed = lengths[i - span.start];
        unpack_lengths(packed, found);
        Step best = best_step(p, counts, i, patterns, found);
        put_cost(p, i, best.cost());
        if (i >= span.end) {
            if (i == span.end && keep_tail) {
                b.tail = ring_costs(p, i, REACH);
                b.counts_at_end = counts;
            }
            continue;
        }
        steps[i] = step_pack(best.op, best.covered(), longest_of(best.op, packed));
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
    put_cost(*parser, span.stop, 0); // the end costs nothing more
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
    for (size_t j = span.end; j <= top; ++j)
        put_cost(*parser, j, next_head[j - span.end]);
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

// A span's length: the layout's block, but never short of one code's reach.
size_t span_length(const BestLayout& layout)
{
    return std::max(layout.block, REACH);
}

std::vector<Span> spans_of(size_t n, const BestLayout& layout)
{
    size_t block = span_length(layout);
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
                                   const Workers& workers, uint32_t* steps, BestTally* tally)
{
    std::vector<Boundary> bounds(spans.size());
    share(spans.size(), workers,
          [&](size_t k) { parse_alone(in, spans[k], steps, bounds[k]); });
    // Rounds of redos, in parallel: a block whose costs at its end do not
    // match the next block's start is parsed again from those, and its end
    // then holds them. A redo changes the block's own start, which the
    // block before may then fail to match; so a round redoes only the
    // failing blocks whose next block does not fail (its start will not
    // move in this round), and the next round checks again. The last
    // failing block is seeded from final costs, so each round settles at
    // least one block for good, and a lone failure costs one parse.
    for (bool first = true;; first = false) {
        std::vector<bool> fails(spans.size(), false);
        size_t failing = 0;
        for (size_t k = 0; k + 1 < spans.size(); ++k) {
            fails[k] = spans[k].stop != spans.back().end &&
                       !differ_by_constant(bounds[k].tail, bounds[k + 1].head);
            failing += fails[k];
        }
        if (first && tally)
            tally->kept += spans.size() - 1 - failing;
        if (failing == 0)
            break;
        std::vector<size_t> redo;
        std::vector<std::vector<uint32_t>> seeds;
        for (size_t k = 0; k + 1 < spans.size(); ++k)
            if (fails[k] && !fails[k + 1]) {
                redo.push_back(k);
                seeds.push_back(bounds[k + 1].head);
            }
        share(redo.size(), workers, [&](size_t r) {
            Boundary& b = bounds[redo[r]];
            parse_seeded(in, spans[redo[r]], seeds[r], steps, b);
            b.tail = std::move(seeds[r]);
        });
        if (tally) {
            tally->redone += redo.size();
            ++tally->rounds;
        }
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
// match there (its length in the step), which reaches at least as far as
// the step needs. The index starts at the block, with the window behind it.
void find_distances(const uint8_t* in, size_t n, size_t from, size_t end, uint32_t* steps)
{
    if (from >= end)
        return;
    std::unique_ptr<CopyIndex> index = copy_index_open(in, n, CopyUse::DISTANCES, end - from);
    for (size_t i = from; i < end; i += step_covered(steps[i])) {
        uint32_t step = steps[i];
        uint8_t op = step_op(step);
        if (is_copy(op)) {
            Copy m = farthest_copy_reaching(op, in, i, step_extra(step), index.get());
            steps[i] = step_pack(op, step_covered(step), m.distance);
        }
    }
}

// Writes the steps on the path from the start.
void emit(const uint8_t* in, size_t n, const uint32_t* steps, OutputBuffer& out)
{
    Candidate code;
    out.base[out.pos++] = MARKER;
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
                write_run_code(op, in, i, covered / row_of(op).group, code);
            std::memcpy(out.base + out.pos, code.code, code.code_size);
            out.pos += code.code_size;
        }
        i += covered;
    }
    out.base[out.pos++] = OP_END;
}

} // namespace

OutputBuffer encode_best_in_blocks(const uint8_t* in, size_t n, const Workers& workers,
                                   const BestLayout& layout, BestTally* tally)
{
    std::vector<Span> spans = spans_of(n, layout);
    Block<uint32_t> steps(n);
    parse_blocks(in, spans, workers, steps.get(), tally);
    std::vector<size_t> entries = path_entries(spans, steps.get());
    share(spans.size(), workers,
          [&](size_t k) { find_distances(in, n, entries[k], spans[k].end, steps.get()); });
    OutputBuffer out;
    emit(in, n, steps.get(), out);
    return out;
}

size_t best_blocks_for(size_t n, unsigned threads)
{
    size_t block = span_length(best_layout(n, threads));
    return n <= block ? 1 : (n + block - 1) / block;
}

OutputBuffer encode_best_shared(const uint8_t* in, size_t n, const Workers& workers)
{
    return encode_best_in_blocks(in, n, workers, best_layout(n, workers.threads), nullptr);
}

OutputBuffer encode_best(const uint8_t* in, size_t n)
{
    return encode_best_shared(in, n, 1);
}

} // namespace velpack
