#include "codec/best_encoder.h"

#include <cstdlib>
#include <cstring>

#include "codec/copy_finders.h"
#include "codec/match_fast.h"
#include "codec/run_finders.h"
#include "codec/stream_format.h"
#include "shell/files.h"

// The parse runs backwards: cost[i] is the size of the smallest encoding of
// input[i, n), and the step chosen at i is the edge that reaches it. An edge
// of one code kind spans a range of counts, all at the same stride, so the
// best of them is a range minimum over the costs already known; sparse
// tables answer each in two lookups.
//
// A table entry packs (key << 32) | (0xFFFFFFFF - position): its minimum is
// the smallest key, and among equal keys the farthest position, which is the
// edge that covers the most.

namespace {

constexpr size_t RING = 4096;      // positions kept; edges reach at most 1028 on
constexpr unsigned LEVELS = 9;     // spans of up to 256 counts
constexpr uint64_t NOTHING = ~uint64_t(0);

struct RangeMin {
    unsigned stride;
    uint64_t level[LEVELS][RING];
};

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

// Enters the key of position j, the smallest position so far (j < n), or n.
void range_min_put(RangeMin& t, size_t j, size_t n, uint32_t key)
{
    t.level[0][j % RING] = pack(key, j);
    for (unsigned k = 1; k < LEVELS; ++k) {
        size_t partner = j + t.stride * (size_t(1) << (k - 1));
        uint64_t here = t.level[k - 1][j % RING];
        if (partner <= n) {
            uint64_t there = t.level[k - 1][partner % RING];
            here = there < here ? there : here;
        }
        t.level[k][j % RING] = here;
    }
}

// The least entry over the `count` positions first, first + stride, ...
uint64_t range_min_get(const RangeMin& t, size_t first, unsigned count)
{
    unsigned k = 31 - unsigned(__builtin_clz(count));
    uint64_t a = t.level[k][first % RING];
    uint64_t b = t.level[k][(first + t.stride * (count - (1u << k))) % RING];
    return a < b ? a : b;
}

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
    RangeMin plain[3];  // key cost, strides 1..3: codes of a fixed size
    RangeMin scaled[4]; // key stride × cost + position, strides 1..4: sizes that grow with the count
};

// Codes of a fixed `size` for counts [low, high] at `stride` from i.
void edge_fixed(const Parser& p, Step& best, uint8_t op, size_t i, unsigned stride,
                unsigned size, unsigned low, unsigned high)
{
    if (high < low)
        return;
    uint64_t e = range_min_get(p.plain[stride - 1], i + stride * low, high - low + 1);
    consider(best, op, size + unpacked_key(e), uint32_t(unpacked_position(e) - i));
}

// Codes of count + `extra` bytes (literal runs, interleaves) for counts
// [low, high] at `stride` from i.
void edge_growing(const Parser& p, Step& best, uint8_t op, size_t i, unsigned stride,
                  unsigned extra, unsigned low, unsigned high)
{
    if (high < low)
        return;
    uint64_t e = range_min_get(p.scaled[stride - 1], i + stride * low, high - low + 1);
    size_t j = unpacked_position(e);
    // key = stride × cost[j] + j, and the count is (j - i) / stride.
    uint32_t cost = uint32_t((unpacked_key(e) - i) / stride) + extra;
    consider(best, op, cost, uint32_t(j - i));
}

unsigned capped(unsigned count, uint8_t op)
{
    unsigned cap = run_limits(op).cap;
    return count < cap ? count : cap;
}

// Every edge at i; lengths[] are the longest copies there.
Step best_step(const Parser& p, const Counts& c, size_t i, const uint32_t lengths[3])
{
    const uint8_t* b = p.in + i;
    Step best{~0u, 0, 0};
    auto count = [&](Pattern pattern) { return unsigned(c.at[pattern][i % COUNT_RING]); };
    if (b[0] <= 0x0F)
        edge_fixed(p, best, OP_NIBBLE_RUN, i, 1, 2, 3, capped(count(RUN), OP_NIBBLE_RUN));
    edge_fixed(p, best, OP_BYTE_RUN, i, 1, 3, 4, capped(count(RUN), OP_BYTE_RUN));
    // Where the nibble form exists it costs less for the same pairs.
    if (count(PAIRS) >= 2 && b[0] <= 0x0F && b[1] <= 0x0F)
        edge_fixed(p, best, OP_NIBBLE_PAIR_RUN, i, 2, 3, 2, capped(count(PAIRS), OP_PAIR_RUN));
    else
        edge_fixed(p, best, OP_PAIR_RUN, i, 2, 4, 2, capped(count(PAIRS), OP_PAIR_RUN));
    edge_fixed(p, best, OP_TRIPLE_RUN, i, 3, 5, 2, capped(count(TRIPLES), OP_TRIPLE_RUN));
    edge_growing(p, best, OP_FIX1_INTERLEAVE, i, 2, 3, 4, capped(count(FIX1), OP_FIX1_INTERLEAVE));
    edge_growing(p, best, OP_FIX2_INTERLEAVE, i, 3, 4, 3, capped(count(FIX2), OP_FIX2_INTERLEAVE));
    edge_growing(p, best, OP_FIX3_INTERLEAVE, i, 4, 5, 2, capped(count(FIX3), OP_FIX3_INTERLEAVE));
    edge_fixed(p, best, OP_BYTE_UP, i, 1, 3, 4, capped(count(UP), OP_BYTE_UP));
    edge_fixed(p, best, OP_BYTE_DOWN, i, 1, 3, 4, capped(count(DOWN), OP_BYTE_DOWN));
    edge_fixed(p, best, OP_BYTE_STEP, i, 1, 4, 5, capped(count(STEP), OP_BYTE_STEP));
    edge_fixed(p, best, OP_WORD_STEP, i, 2, 5, 3, capped(count(WORDS), OP_WORD_STEP));
    edge_fixed(p, best, OP_COPY_FAR, i, 1, 3, COPY_FAR_MIN, lengths[0]);
    edge_fixed(p, best, OP_COPY_LONG, i, 1, 3, COPY_LONG_MIN, lengths[1]);
    edge_fixed(p, best, OP_COPY_STRIDE8, i, 1, 2, COPY_STRIDE8_MIN, lengths[2]);
    size_t rest = p.n - i;
    edge_growing(p, best, OP_LITERAL, i, 1, 1, 1, unsigned(rest < LITERAL_RUN_MAX ? rest : LITERAL_RUN_MAX));
    return best;
}

const uint8_t COPY_OPS[3] = {OP_COPY_FAR, OP_COPY_LONG, OP_COPY_STRIDE8};

// The longest copy of each kind at every position, found in one forward
// pass (the search needs increasing positions), packed 5 + 9 + 5 bits.
uint32_t* copy_lengths(const uint8_t* in, size_t n)
{
    auto* packed = static_cast<uint32_t*>(must_realloc(nullptr, n, sizeof(uint32_t)));
    MatchFinder* finder = match_finder_open(in, n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t far = longest_copy(OP_COPY_FAR, in, n, i, finder).length;
        uint32_t lng = longest_copy(OP_COPY_LONG, in, n, i, finder).length;
        uint32_t s8 = longest_copy(OP_COPY_STRIDE8, in, n, i, finder).length;
        packed[i] = far | (lng << 5) | (s8 << 14);
    }
    match_finder_close(finder);
    return packed;
}

void unpack_lengths(uint32_t packed, uint32_t lengths[3])
{
    lengths[0] = packed & 31;
    lengths[1] = (packed >> 5) & 511;
    lengths[2] = (packed >> 14) & 31;
}

void put_entries(Parser& p, size_t j, uint32_t cost)
{
    for (unsigned s = 1; s <= 3; ++s)
        range_min_put(p.plain[s - 1], j, p.n, cost);
    for (unsigned s = 1; s <= 4; ++s)
        range_min_put(p.scaled[s - 1], j, p.n, uint32_t(s * cost + j));
}

// Writes the chosen steps from the start; copies get the distance of the
// longest match there, which reaches at least as far as the step needs.
void emit(const uint8_t* in, size_t n, const uint8_t* ops, const uint16_t* covered,
          OutputBuffer& out)
{
    MatchFinder* finder = match_finder_open(in, n);
    Candidate code;
    out.base[out.pos++] = COMPRESSED_MARK;
    for (size_t i = 0; i < n; i += covered[i]) {
        output_make_room(out);
        uint8_t op = ops[i];
        if (op == OP_LITERAL) {
            out.base[out.pos++] = uint8_t(covered[i] - 1);
            std::memcpy(out.base + out.pos, in + i, covered[i]);
            out.pos += covered[i];
            continue;
        }
        if (op >= OP_COPY_FAR) {
            Match m = longest_copy(op, in, n, i, finder);
            write_copy_code(op, m.distance, covered[i], code);
        } else {
            write_run_code(op, in, i, covered[i] / run_limits(op).group, code);
        }
        std::memcpy(out.base + out.pos, code.code, code.code_size);
        out.pos += code.code_size;
    }
    out.base[out.pos++] = OP_END;
    match_finder_close(finder);
}

} // namespace

OutputBuffer encode_best(const uint8_t* in, size_t n)
{
    uint32_t* lengths_at = copy_lengths(in, n);
    auto* parser = static_cast<Parser*>(must_calloc(1, sizeof(Parser)));
    parser->in = in;
    parser->n = n;
    for (unsigned s = 1; s <= 4; ++s) {
        if (s <= 3)
            parser->plain[s - 1].stride = s;
        parser->scaled[s - 1].stride = s;
    }
    auto* ops = static_cast<uint8_t*>(must_calloc(n, 1));
    auto* covered = static_cast<uint16_t*>(must_calloc(n, sizeof(uint16_t)));
    Counts counts;
    std::memset(&counts, 0, sizeof counts);

    put_entries(*parser, n, 0); // the end costs nothing more
    for (size_t i = n; i-- > 0;) {
        count_patterns(in, n, i, counts);
        uint32_t lengths[3];
        unpack_lengths(lengths_at[i], lengths);
        Step best = best_step(*parser, counts, i, lengths);
        ops[i] = best.op;
        covered[i] = uint16_t(best.covered);
        put_entries(*parser, i, best.cost);
    }
    std::free(lengths_at);
    std::free(parser);

    OutputBuffer out = output_open();
    emit(in, n, ops, covered, out);
    std::free(ops);
    std::free(covered);
    return out;
}
