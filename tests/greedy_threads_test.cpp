// The greedy encoder on several threads: blocks parsed apart and stitched
// give the one-thread stream byte for byte, wherever the blocks' edges
// fall among runs, copies and literal runs, and whether or not the parses
// meet inside a block.
#include <gtest/gtest.h>

#include "codec/greedy_encoder.h"
#include "codec/greedy_threads.h"
#include "codec/velpack.h"
#include "support.h"

using namespace velpack;

namespace {

Bytes sequential(const Bytes& input)
{
    OutputBuffer out = encode_greedy_one_thread(input.data(), input.size());
    return Bytes(out.base, out.base + out.pos);
}

Bytes in_blocks(const Bytes& input, unsigned threads, size_t block, StitchCounts* counts = nullptr)
{
    OutputBuffer out = encode_greedy_blocks(input.data(), input.size(), threads, block, counts);
    return Bytes(out.base, out.base + out.pos);
}

// Where the streams first differ, for a failure worth reading.
size_t first_difference(const Bytes& a, const Bytes& b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return i;
}

// Stretches of every kind back to back: plain bytes, runs, copies of
// earlier stretches near and far, sequences and interleaves, of lengths
// that put their ends anywhere.
Bytes mixture(size_t length, uint32_t seed)
{
    Bytes out;
    Bytes noise = random_bytes(length, seed);
    size_t cursor = 0;
    for (unsigned i = 0; out.size() < length; ++i) {
        size_t size = 1 + noise[i % noise.size()] * 3 + (i % 7) * 41;
        switch (i % 6) {
        case 0:
            out.insert(out.end(), noise.begin() + long(cursor % (length / 2)),
                       noise.begin() + long(cursor % (length / 2) + size % 700));
            cursor += size;
            break;
        case 1:
            out.insert(out.end(), size, uint8_t(i));
            break;
        case 2:
            if (out.size() > size) {
                size_t from = out.size() - (1 + (size * 13) % (out.size() < 4096 ? out.size() : 4096));
                for (size_t j = 0; j < size; ++j)
                    out.push_back(out[from + j]);
            }
            break;
        case 3: {
            Bytes r = ramp(size, uint8_t(i * 5), uint8_t(i % 3 + 1));
            out.insert(out.end(), r.begin(), r.end());
            break;
        }
        case 4:
            for (size_t j = 0; j < size; ++j)
                out.push_back(j % 4 == 3 ? uint8_t(j) : uint8_t(0xA0 + j % 4));
            break;
        default: {
            Bytes word = random_bytes(1 + i % 5, seed + i);
            Bytes r = repeat(word, size / word.size() + 1);
            out.insert(out.end(), r.begin(), r.end());
            break;
        }
        }
    }
    out.resize(length);
    return out;
}

struct BlockCase {
    const char* name;
    Bytes input;
    size_t block;
};

void PrintTo(const BlockCase& c, std::ostream* os)
{
    *os << c.name << " (" << c.input.size() << " bytes, blocks of " << c.block << ")";
}

class GreedyBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(GreedyBlocks, GiveTheSequentialStreamOnAnyThreads)
{
    const BlockCase& c = GetParam();
    Bytes expected = sequential(c.input);
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
        Bytes got = in_blocks(c.input, threads, c.block);
        ASSERT_EQ(got.size(), expected.size()) << threads << " threads";
        ASSERT_TRUE(got == expected)
            << threads << " threads: first difference at stream byte "
            << first_difference(got, expected);
    }
}

// 4-byte groups (a, b, c, x) with x counting up: interleave codes of 1,028
// bytes, each spanning many small blocks.
Bytes long_interleaves(size_t groups)
{
    Bytes out;
    for (size_t g = 0; g < groups; ++g) {
        out.insert(out.end(), {0x11, 0x22, 0x33});
        out.push_back(uint8_t(g * 7));
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, GreedyBlocks,
    ::testing::Values(
        BlockCase{"empty", {}, 16},
        BlockCase{"shorter_than_one_block", mixture(3000, 1), 4096},
        BlockCase{"exactly_four_blocks", mixture(4 * 8192, 2), 8192},
        BlockCase{"one_byte_blocks", mixture(2500, 3), 1},
        BlockCase{"random", random_bytes(200000, 4), 4096},
        // Literal runs of 240 end everywhere in blocks shorter than them.
        BlockCase{"literal_runs_across_blocks", random_bytes(20000, 5), 100},
        BlockCase{"two_symbols", random_bytes(120000, 6, 2), 1000},
        BlockCase{"three_symbols", random_bytes(120000, 7, 3), 3001},
        // Byte runs of 259 from every block start: the parses meet only
        // where the zeros end, so the stitch parses itself.
        BlockCase{"zeros", Bytes(100000, 0), 777},
        BlockCase{"zeros_then_mixture", concat({Bytes(50000, 0), mixture(50000, 8)}), 1234},
        BlockCase{"periodic", repeat(random_bytes(13, 9), 5000), 500},
        BlockCase{"codes_longer_than_blocks", long_interleaves(3000), 100},
        BlockCase{"mixture_small_blocks", mixture(60000, 10), 37},
        BlockCase{"mixture", mixture(600000, 11), 65536},
        BlockCase{"mixture_odd_blocks", mixture(300000, 12), 5555}));

// Both ways of meeting are taken: by carrying a block's parse on, and by
// the stitch parsing where a block's parse never met the next one's.
TEST(GreedyBlocksStitch, CarriesOnAndStitchesWhereParsesDoNotMeet)
{
    Bytes mixed = mixture(200000, 13);
    StitchCounts mixed_counts;
    EXPECT_EQ(in_blocks(mixed, 4, 2000, &mixed_counts), sequential(mixed));
    EXPECT_GT(mixed_counts.carried, 0u);

    Bytes zeros(100000, 0);
    StitchCounts zero_counts;
    EXPECT_EQ(in_blocks(zeros, 4, 777, &zero_counts), sequential(zeros));
    EXPECT_GT(zero_counts.stitched, 0u);
}

// What the public encoder gives on many threads is the one-thread stream,
// on inputs large enough to be shared.
TEST(GreedyBlocksStitch, PublicEncoderOnAllCoresMatchesOneThread)
{
    Bytes input = mixture(3 << 20, 14);
    EncodeOptions every_core;
    every_core.threads = 0;
    Result one = velpack::encode(input.data(), input.size());
    Result all = velpack::encode(input.data(), input.size(), every_core);
    ASSERT_TRUE(one && all);
    EXPECT_TRUE(Bytes(one.data(), one.data() + one.size()) ==
                Bytes(all.data(), all.data() + all.size()));
}

TEST(GreedyBlocksCorpus, SampleFilesGiveTheSequentialStream)
{
    std::vector<std::string> files = corpus_files();
    if (files.empty())
        GTEST_SKIP() << "sample corpus not found at " << corpus_dir();
    for (const std::string& path : files) {
        Bytes input = read_file(path);
        Bytes expected = sequential(input);
        for (size_t block : {size_t(4096), size_t(65536)}) {
            Bytes got = in_blocks(input, 8, block);
            EXPECT_TRUE(got == expected) << path << ", blocks of " << block
                                         << ": first difference at stream byte "
                                         << first_difference(got, expected);
        }
    }
}

} // namespace
