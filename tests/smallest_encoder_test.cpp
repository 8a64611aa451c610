// The smallest-stream encoder: its streams decode back exactly, are never larger than
// the greedy ones, and on small inputs are as small as a brute-force search
// over every code the format allows finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "codec/smallest_encoder.h"
#include "codec/decoder.h"
#include "codec/stream_format.h"
#include "support.h"

using namespace velpack;

namespace {

Bytes encode_smallest(const Bytes& input)
{
    OutputBuffer out = encode_best(input.data(), input.size());
    Bytes stream(out.base, out.base + out.pos);
    return stream;
}

// The output of one complete code, from the decoder itself.
Bytes decode_one(const Bytes& code)
{
    Bytes stream(code.size() + 2);
    stream.front() = MARKER;
    std::copy(code.begin(), code.end(), stream.begin() + 1);
    stream.back() = OP_END;
    return decode(stream).bytes;
}

// One code that fits the input at a position.
struct FittingCode {
    size_t size, length;
    uint8_t op;
};

// Every code at i whose parameters the input could fit.
// A run-pattern code with fewer repetitions writes a prefix of what the same
// code with the most writes, so each kind is decoded once, at its largest
// count; copies are checked byte by byte, as the decoder makes them.
std::vector<FittingCode> all_codes_at(const Bytes& in, size_t i)
{
    std::vector<FittingCode> found;
    size_t n = in.size();
    auto at = [&](size_t k) { return i + k < n ? in[i + k] : uint8_t(0); };
    // The code with count byte `c` for each kind (the count byte at index 1,
    // except the nibble run, which holds it in its low nibble).
    std::vector<std::function<Bytes(unsigned)>> kinds = {
        [&](unsigned c) { return Bytes{OP_NIBBLE_RUN, uint8_t((at(0) << 4) | (c & 15))}; },
        [&](unsigned c) { return Bytes{OP_BYTE_RUN, uint8_t(c), at(0)}; },
        [&](unsigned c) { return Bytes{OP_NIBBLE_PAIR_RUN, uint8_t(c), uint8_t((at(1) << 4) | (at(0) & 15))}; },
        [&](unsigned c) { return Bytes{OP_PAIR_RUN, uint8_t(c), at(0), at(1)}; },
        [&](unsigned c) { return Bytes{OP_TRIPLE_RUN, uint8_t(c), at(0), at(1), at(2)}; },
        [&](unsigned c) { return Bytes{OP_BYTE_UP, uint8_t(c), at(0)}; },
        [&](unsigned c) { return Bytes{OP_BYTE_DOWN, uint8_t(c), at(0)}; },
        [&](unsigned c) { return Bytes{OP_BYTE_STEP, uint8_t(c), at(0), uint8_t(at(1) - at(0))}; },
        [&](unsigned c) { return Bytes{OP_WORD_STEP, uint8_t(c), at(0), at(1), uint8_t(at(2) - at(0))}; },
    };
    for (unsigned fixed = 1; fixed <= 3; ++fixed)
        kinds.push_back([&, fixed](unsigned c) {
            Bytes code{uint8_t(OP_FIX1_INTERLEAVE + fixed - 1), uint8_t(c)};
            for (unsigned k = 0; k < fixed; ++k)
                code.push_back(at(k));
            for (unsigned g = 0; g < c + 5 - fixed; ++g)
                code.push_back(at(g * (fixed + 1) + fixed));
            return code;
        });
    for (size_t k = 0; k < kinds.size(); ++k) {
        unsigned top = k == 0 ? 15 : 255;
        Bytes longest = decode_one(kinds[k](top));
        for (unsigned c = 0; c <= top; ++c) {
            Bytes code = kinds[k](c);
            size_t length = code_output_size(code.data());
            if (length <= n - i && std::equal(longest.begin(), longest.begin() + length, in.begin() + i))
                found.push_back({code.size(), length, code[0]});
        }
    }
    // The bytes a copy from distance d reproduces (copies may overlap what
    // they write), up to the longest copy code.
    auto matched = [&](size_t d) {
        size_t length = 0;
        while (length < 275 && i + length < n && in[i + length] == in[i - d + length])
            ++length;
        return length;
    };
    for (size_t d = 1; d <= std::min<size_t>(i, 4096); ++d) {
        size_t m = matched(d);
        for (size_t len = 4; len <= std::min<size_t>(m, 19); ++len)
            found.push_back({3, len, OP_COPY_FAR});
        if (d <= 256)
            for (size_t len = 20; len <= m; ++len)
                found.push_back({3, len, OP_COPY_LONG});
        if (d % 8 == 0 && d <= 128)
            for (size_t len = 3; len <= std::min<size_t>(m, 18); ++len)
                found.push_back({2, len, OP_COPY_STRIDE8});
    }
    return found;
}

// The smallest stream by a search over every parse (dynamic programming
// over every code and literal run at every position).
size_t brute_force_smallest(const Bytes& in)
{
    size_t n = in.size();
    std::vector<size_t> best(n + 1, SIZE_MAX);
    best[n] = 0;
    for (size_t i = n; i-- > 0;) {
        for (size_t k = 1; k <= 240 && i + k <= n; ++k)
            best[i] = std::min(best[i], k + 1 + best[i + k]);
        for (const FittingCode& code : all_codes_at(in, i))
            best[i] = std::min(best[i], code.size + best[i + code.length]);
    }
    return best[0] + 2; // the marker and the end code
}

// One step of a parse: its code byte (LITERAL_STEP for any literal run) and
// the bytes it covers.
constexpr unsigned LITERAL_STEP = 0x100; // after every code byte: literal runs rank last
using ParseStep = std::pair<unsigned, size_t>;

// The steps of the smallest stream by the rule the encoder states: at each
// position, of the codes that lead to a smallest rest, the one that covers
// the most, and of those the lowest code byte, literal runs last; found by
// the same search as above, and then followed from the start.
std::vector<ParseStep> brute_force_steps(const Bytes& in)
{
    size_t n = in.size();
    std::vector<size_t> best(n + 1, SIZE_MAX);
    std::vector<ParseStep> chosen(n);
    best[n] = 0;
    for (size_t i = n; i-- > 0;) {
        auto offer = [&](size_t size, size_t length, unsigned op) {
            size_t cost = size + best[i + length];
            ParseStep& step = chosen[i];
            if (cost < best[i] || (cost == best[i] && (length > step.second ||
                                                       (length == step.second && op < step.first)))) {
                best[i] = cost;
                step = {op, length};
            }
        };
        for (size_t k = 1; k <= 240 && i + k <= n; ++k)
            offer(k + 1, k, LITERAL_STEP);
        for (const FittingCode& code : all_codes_at(in, i))
            offer(code.size, code.length, code.op);
    }
    std::vector<ParseStep> path;
    for (size_t i = 0; i < n; i += chosen[i].second)
        path.push_back(chosen[i]);
    return path;
}

// The steps a stream's codes take, read with the decoder's own sizes.
std::vector<ParseStep> stream_steps(const Bytes& stream)
{
    std::vector<ParseStep> steps;
    for (size_t p = 1; p < stream.size() && stream[p] != OP_END;) {
        const uint8_t* code = stream.data() + p;
        unsigned op = code[0] <= OP_LITERAL_LAST ? LITERAL_STEP : code[0];
        steps.push_back({op, code_output_size(code)});
        p += code_size_at(code, stream.size() - p);
    }
    return steps;
}

// Small inputs made of the pieces the codes describe.
Bytes patterned(uint32_t seed, size_t length)
{
    Bytes kinds = random_bytes(64, seed, 8);
    Bytes values = random_bytes(64, seed + 1000, 256);
    Bytes small = random_bytes(64, seed + 2000, 4);
    Bytes out;
    for (size_t k = 0; out.size() < length; ++k) {
        uint8_t v = values[k % 64];
        size_t len = 2 + small[k % 64] * 2;
        switch (kinds[k % 64]) {
        case 0: out.insert(out.end(), len, v); break;
        case 1: for (size_t t = 0; t < len; ++t) out.push_back(uint8_t(v + t)); break;
        case 2: for (size_t t = 0; t < len; ++t) out.push_back(uint8_t(v - 3 * t)); break;
        case 3: for (size_t t = 0; t < len; ++t) { out.push_back(v); out.push_back(uint8_t(t)); } break;
        case 4: for (size_t t = 0; t < len; ++t) { out.push_back(v & 15); out.push_back(small[t % 64]); } break;
        case 5: if (out.size() > 4) { size_t from = out.size() - 1 - v % out.size(); for (size_t t = 0; t < len; ++t) out.push_back(out[from + t]); } break;
        case 6: for (size_t t = 0; t < len; ++t) { uint16_t w = uint16_t(v * 200 - 5 * t); out.push_back(uint8_t(w)); out.push_back(uint8_t(w >> 8)); } break;
        default: out.push_back(v); break;
        }
    }
    out.resize(length);
    return out;
}

TEST(SmallestEncoder, NoParseIsSmallerOnSmallInputs)
{
    for (uint32_t seed = 0; seed < 120; ++seed) {
        Bytes input = patterned(seed, 8 + seed % 33);
        Bytes stream = encode_smallest(input);
        ASSERT_EQ(stream.size(), brute_force_smallest(input)) << "seed " << seed << ": " << to_hex(input);
        DecodedBytes d = decode(stream);
        ASSERT_EQ(d.warnings, 0u);
        ASSERT_EQ(d.bytes, input);
    }
}

// Where several parses are as small, the stream takes the one the rule
// picks, step by step: the windows' ties and the edge kinds passed over
// where another one shadows them must not change a step.
TEST(SmallestEncoder, TiesGoToTheLongestCodeThenTheLowestCodeByte)
{
    for (uint32_t seed = 0; seed < 160; ++seed) {
        Bytes input = patterned(seed, 8 + seed % 120);
        ASSERT_EQ(stream_steps(encode_smallest(input)), brute_force_steps(input))
            << "seed " << seed << ": " << to_hex(input);
    }
}

// Runs of pairs and of triples that an interleave or a word sequence goes
// on past, by a few groups or none: inside such a run the run shadows
// those codes, and past it they must win where they are the smallest.
Bytes runs_of_groups_going_on(uint32_t seed)
{
    Bytes lengths = random_bytes(16, seed, 12), kinds = random_bytes(16, seed + 1, 4);
    Bytes values = random_bytes(64, seed + 2, 256);
    Bytes out;
    for (size_t k = 0; k < 16; ++k) {
        uint8_t a = values[k], b = values[k + 16], c = values[k + 32];
        size_t groups = 2 + lengths[k] % 6; // short runs, where ties are close
        size_t after = lengths[(k + 5) % 16] % 3;
        switch (kinds[k]) {
        case 0: // pairs, then the first byte fixed
            for (size_t t = 0; t < groups + after; ++t)
                out.insert(out.end(), {a, uint8_t(t < groups ? b : b + t)});
            break;
        case 1: // pairs, then the same words stepping
            for (size_t t = 0; t < groups + after; ++t) {
                uint16_t w = uint16_t((a | b << 8) + (t < groups ? 0 : 3 * (t - groups + 1)));
                out.insert(out.end(), {uint8_t(w), uint8_t(w >> 8)});
            }
            break;
        case 2: // pairs, then every fourth byte changing
            for (size_t t = 0; t < groups + after; ++t)
                out.insert(out.end(), {a, b, a, uint8_t(t < groups ? b : c + t)});
            break;
        default: // triples, then the third byte changing
            for (size_t t = 0; t < groups + after; ++t)
                out.insert(out.end(), {a, b, uint8_t(t < groups ? c : c + t)});
            break;
        }
        // A run of its own after each, so that the codes before it end there.
        out.insert(out.end(), 8, values[k + 48]);
    }
    return out;
}

TEST(SmallestEncoder, TiesAfterRunsOfGroups)
{
    for (uint32_t seed = 0; seed < 40; ++seed) {
        Bytes input = runs_of_groups_going_on(seed);
        ASSERT_EQ(stream_steps(encode_smallest(input)), brute_force_steps(input))
            << "seed " << seed << ": " << to_hex(input);
    }
}

// Stretches longer than any code reaches, so that every kind's range of
// counts runs up to the code's cap and slides there, and literal runs have
// their 240 bytes to choose from.
TEST(SmallestEncoder, NoParseIsSmallerWhereCodesReachTheirCaps)
{
    Bytes quads;
    for (size_t t = 0; t < 280; ++t)
        quads.insert(quads.end(), {1, 2, 3, uint8_t(t * 7)});
    Bytes steps;
    for (size_t t = 0; t < 300; ++t)
        steps.push_back(uint8_t(t));
    Bytes noise = random_bytes(600, 31);
    Bytes input = concat({Bytes(600, 0), noise, quads, steps, patterned(32, 300), noise});
    Bytes stream = encode_smallest(input);
    ASSERT_EQ(stream.size(), brute_force_smallest(input));
    EXPECT_EQ(decode(stream).bytes, input);
}

TEST(SmallestEncoder, KnownSmallestStreams)
{
    EXPECT_EQ(to_hex(encode_smallest(Bytes(27, 0))), "01 F1 17 00 FF");
    EXPECT_EQ(to_hex(encode_smallest({})), "01 FF");
    EXPECT_EQ(to_hex(encode_smallest(hex("41"))), "01 00 41 FF");
    // Greedy lets the interleave run on through the zeros (score 1 all the
    // way); the smallest stream stops it after four pairs and runs the zeros.
    Bytes tiles = concat({hex("00 05 00 06 00 07 00 08"), Bytes(40, 0)});
    EXPECT_EQ(encode(tiles).size(), 2u + 27u);
    EXPECT_EQ(to_hex(encode_smallest(tiles)), "01 F5 00 00 05 06 07 08 F1 24 00 FF");
}

class BestRoundTrip : public ::testing::TestWithParam<NamedInput> {};

TEST_P(BestRoundTrip, DecodesBackAndIsNeverLarger)
{
    const Bytes& data = GetParam().data;
    Bytes smallest = encode_smallest(data);
    DecodedBytes d = decode(smallest);
    EXPECT_EQ(d.warnings, 0u);
    EXPECT_TRUE(d.bytes == data);
    EXPECT_LE(smallest.size(), encode(data).size());
}

INSTANTIATE_TEST_SUITE_P(
    Generated, BestRoundTrip,
    ::testing::Values(NamedInput{"random", random_bytes(50000, 1)},
                      NamedInput{"alphabet2", random_bytes(50000, 2, 2)},
                      NamedInput{"alphabet16", random_bytes(50000, 3, 16)},
                      NamedInput{"zeros", Bytes(70000, 0)},
                      NamedInput{"patterned", patterned(7, 60000)},
                      NamedInput{"long_patterned", patterned(8, 300000)}));

TEST(SmallestEncoder, EveryCorpusFileDecodesBackAndIsNeverLarger)
{
    std::vector<std::string> files = corpus_files();
    if (files.empty())
        GTEST_SKIP() << "sample corpus not found at " << corpus_dir();
    for (const std::string& path : files) {
        Bytes data = read_file(path);
        Bytes smallest = encode_smallest(data);
        DecodedBytes d = decode(smallest);
        EXPECT_EQ(d.warnings, 0u) << path;
        EXPECT_TRUE(d.bytes == data) << path;
        EXPECT_LE(smallest.size(), encode(data).size()) << path;
    }
}

// The parse in blocks: every layout and thread count gives the one-piece
// stream byte for byte. Small blocks and the least overlap make blocks that
// stand and blocks that must be parsed again, alone, together in one round
// or one after another; the tally shows each ran.
Bytes in_blocks(const Bytes& input, unsigned threads, size_t block, size_t overlap,
                BestTally& tally)
{
    BestLayout layout;
    layout.block = block;
    layout.overlap = overlap;
    OutputBuffer out = encode_best_in_blocks(input.data(), input.size(), threads, layout, &tally);
    return Bytes(out.base, out.base + out.pos);
}

// Ends with a choice that reaches back: a long stretch of 3-byte groups
// that a triple run or pair-based codes may take, whose best alignment
// depends on the bytes after it.
Bytes decided_at_the_end(size_t length, uint32_t seed)
{
    Bytes out = random_bytes(length / 4, seed);
    while (out.size() < length - 7)
        for (uint8_t b : {uint8_t(1), uint8_t(2), uint8_t(1)})
            out.push_back(b);
    Bytes tail = {1, 2, 9, 9, 9, 9, 9};
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Stretches like the one above apart from each other, so that blocks far
// apart fail alone and are parsed again in the same round.
Bytes decided_at_many_ends(uint32_t count)
{
    Bytes out;
    for (uint32_t s = 0; s < count; ++s) {
        Bytes apart = random_bytes(3000, 40 + s), decided = decided_at_the_end(2400, 30 + s);
        out.insert(out.end(), apart.begin(), apart.end());
        out.insert(out.end(), decided.begin(), decided.end());
    }
    return out;
}

TEST(BestBlocks, SameStreamAsOnePiece)
{
    const size_t block = 1500;
    struct Case {
        const char* name;
        Bytes data;
    } cases[] = {
        {"random", random_bytes(20000, 11)},
        {"alphabet2", random_bytes(20000, 12, 2)},
        {"alphabet3", random_bytes(15000, 13, 3)},
        {"zeros", Bytes(20000, 0)},
        {"periodic", [] { Bytes b; for (size_t i = 0; i < 18000; ++i) b.push_back(uint8_t(i % 7 * 37)); return b; }()},
        {"patterned", patterned(21, 30000)},
        {"patterned_long_runs", patterned(22, 40000)},
        {"decided_at_the_end", decided_at_the_end(12000, 14)},
        {"decided_at_many_ends", decided_at_many_ends(6)},
        {"shorter_than_a_block", patterned(23, block - 1)},
        {"one_block", patterned(24, block)},
        {"one_block_and_a_byte", patterned(25, block + 1)},
        {"three_blocks", patterned(26, 3 * block)},
        {"empty", {}},
    };
    BestTally all;
    size_t chained = 0;  // parses where a redo waited for the next block's
    size_t together = 0; // parses with several blocks redone in one round
    for (const Case& c : cases) {
        Bytes expected = encode_smallest(c.data);
        for (unsigned threads : {1u, 2u, 3u, 8u}) {
            for (size_t overlap : {size_t(0), size_t(1100), size_t(4000)}) {
                BestTally tally;
                Bytes got = in_blocks(c.data, threads, block, overlap, tally);
                ASSERT_TRUE(got == expected)
                    << c.name << ", " << threads << " threads, overlap " << overlap;
                all.kept += tally.kept;
                all.redone += tally.redone;
                chained += tally.rounds > 1;
                together += tally.redone > tally.rounds;
            }
        }
    }
    EXPECT_GT(all.kept, 0u);
    EXPECT_GT(all.redone, 0u);
    EXPECT_GT(chained, 0u);
    EXPECT_GT(together, 0u);
}

TEST(BestBlocks, CorpusFilesSameStreamAsOnePiece)
{
    std::vector<std::string> files = corpus_files();
    if (files.empty())
        GTEST_SKIP() << "sample corpus not found at " << corpus_dir();
    for (const std::string& path : files) {
        Bytes data = read_file(path);
        Bytes expected = encode_smallest(data);
        BestTally tally;
        EXPECT_TRUE(in_blocks(data, 8, 4096, 0, tally) == expected) << path;
        OutputBuffer out = encode_best_shared(data.data(), data.size(), 3);
        EXPECT_TRUE(Bytes(out.base, out.base + out.pos) == expected) << path;
    }
}

} // namespace
