// The fast back-reference search against the exhaustive one: the whole
// encoder with either search must give the same stream, byte for byte.
#include <gtest/gtest.h>

#include "codec/copy_finders.h"
#include "codec/match_exhaustive.h"
#include "codec/match_fast.h"
#include "codec/stream_format.h"
#include "support.h"

using namespace velpack;

namespace {

// `total` need not be a multiple of `block`: whole units are appended until there is enough and
// the last one is cut. Block 255 with total 20000 appends 79 units, 20145 bytes, and drops 145.
// `block` must not be 0, as an empty unit never lets the loop end.
Bytes repeated_block(size_t block, size_t total, uint32_t seed)
{
    Bytes unit = random_bytes(block, seed);
    Bytes out;
    while (out.size() < total)
        out.insert(out.end(), unit.begin(), unit.end());
    out.resize(total);
    return out;
}

Bytes words_text(size_t total, uint32_t seed)
{
    static const char* const vocabulary[] = {"the ", "mana ", "sword ", "legend ", "of ",
                                             "tree ", "and ", "a ", "hero ", "walks\n"};
    // One id for each output byte is more than enough, since the shortest word adds two bytes. The
    // 10 is the number of words in `vocabulary` and has to change with it, because the ids index
    // that array unchecked.
    Bytes ids = random_bytes(total, seed, 10);
    Bytes out;
    for (size_t i = 0; out.size() < total; ++i)
        for (const char* c = vocabulary[ids[i]]; *c; ++c)
            out.push_back(uint8_t(*c));
    out.resize(total);
    return out;
}

// Runs of random lengths and values, with noise between them.
Bytes runs(size_t total, uint32_t seed)
{
    // A length byte n gives a run of 3n + 1 bytes, so 1 to 766. No run is empty, which is why
    // `total` entries in each array cannot run out. With four values, neighbouring runs may share
    // one and merge.
    Bytes lengths = random_bytes(total, seed);
    Bytes values = random_bytes(total, seed + 1, 4);
    Bytes out;
    for (size_t i = 0; out.size() < total; ++i)
        out.insert(out.end(), size_t(lengths[i]) * 3 + 1, values[i]);
    out.resize(total);
    return out;
}

// A block followed by its exact copy that ends at the last input byte.
Bytes tail_match(size_t block, uint32_t seed)
{
    Bytes unit = random_bytes(block, seed);
    // The 37 bytes of noise put the second copy at distance `block` + 37. For block 19 the input
    // is 75 bytes and the match starts at 56 with exactly 19 bytes left, so a search that stops
    // early near the end loses it.
    return concat({unit, random_bytes(37, seed + 9), unit});
}

class SearchesAgree : public ::testing::TestWithParam<NamedInput> {};

TEST_P(SearchesAgree, FastAndExhaustiveGiveTheSameStream)
{
    const Bytes& data = GetParam().data;
    // Equal streams could still be equally wrong, so one of them is decoded as well. Since the two
    // are the same bytes, one decode vouches for both.
    Bytes fast = encode(data);
    ASSERT_EQ(fast, encode(data, true));
    DecodedBytes d = decode(fast);
    EXPECT_EQ(d.warnings, 0u);
    EXPECT_EQ(d.bytes, data);
}

// The block inputs put the nearest full repeat just below, at and just above distances 256 and
// 4096, where a window limit that is off by one would show.
INSTANTIATE_TEST_SUITE_P(
    Generated, SearchesAgree,
    ::testing::Values(NamedInput{"random", random_bytes(40000, 1)},
                      NamedInput{"alphabet2", random_bytes(40000, 2, 2)},
                      NamedInput{"alphabet4", random_bytes(40000, 3, 4)},
                      NamedInput{"alphabet16", random_bytes(40000, 4, 16)},
                      NamedInput{"block255", repeated_block(255, 20000, 5)},
                      NamedInput{"block256", repeated_block(256, 20000, 6)},
                      NamedInput{"block257", repeated_block(257, 20000, 7)},
                      NamedInput{"block4095", repeated_block(4095, 30000, 8)},
                      NamedInput{"block4096", repeated_block(4096, 30000, 9)},
                      NamedInput{"block4097", repeated_block(4097, 30000, 10)},
                      NamedInput{"long_runs", Bytes(30000, 0)},
                      NamedInput{"mixed_runs", runs(40000, 11)},
                      NamedInput{"repeated_words", words_text(40000, 12)},
                      NamedInput{"short7", random_bytes(7, 13, 3)},
                      NamedInput{"short127", repeated_block(9, 127, 14)},
                      NamedInput{"short128", repeated_block(10, 128, 15)},
                      NamedInput{"tail_match_19", tail_match(19, 16)},
                      NamedInput{"tail_match_275", tail_match(275, 17)},
                      NamedInput{"tail_match_300", tail_match(300, 18)}));

// A plain TEST, so it runs as SearchesAgree.*, while the inputs above run as
// Generated/SearchesAgree.*; a filter for one does not select the other.
TEST(SearchesAgree, ManySmallRepetitiveInputs)
{
    for (uint32_t seed = 0; seed < 400; ++seed) {
        // Sizes run from 50 to 649 and differ for each seed, as 7 and 600 share no factor; the
        // alphabet cycles through 2 to 6 values. Seed 100 gives 150 bytes of two values.
        Bytes data = random_bytes(50 + seed * 7 % 600, seed, 2 + seed % 5);
        ASSERT_EQ(encode(data), encode(data, true)) << "seed " << seed;
    }
}

TEST(SearchesAgree, EveryCorpusFile)
{
    std::vector<std::string> files = corpus_files();
    if (files.empty())
        GTEST_SKIP() << "sample corpus not found at " << corpus_dir();
    for (const std::string& path : files) {
        Bytes data = read_file(path);
        // EXPECT rather than ASSERT, so one run names each file that differs.
        EXPECT_EQ(encode(data), encode(data, true)) << path;
    }
}

} // namespace

namespace {

// The length-only search finds as long a match as the exhaustive one, from
// any true floor.
TEST(LengthSearch, AgreesWithExhaustiveLengths)
{
    std::vector<Bytes> inputs = {random_bytes(20000, 31, 2), random_bytes(20000, 32, 4),
                                 runs(20000, 33), words_text(20000, 34),
                                 repeated_block(4097, 20000, 35)};
    for (const Bytes& data : inputs) {
        auto index = match_finder_open(data.data(), data.size(), MatchUse::LENGTHS);
        MatchFinder* finder = index.get();
        uint32_t previous = 0;
        // Position 0 has nothing before it, and stopping 19 bytes before the end keeps the length
        // limit of 19 readable at each position.
        for (size_t pos = 1; pos + 19 <= data.size(); ++pos) {
            uint32_t window = pos < 4096 ? uint32_t(pos) : 4096;
            Match exact = longest_match_exhaustive(data.data(), pos, window, 1, 19);
            // A match of length L at the previous position still holds for L - 1 bytes here at the
            // same distance, so a previous 12 makes 11 a true floor.
            uint32_t floor = previous > 0 ? previous - 1 : 0;
            uint32_t found = match_finder_length(finder, pos, window, floor, 19);
            if (exact.length >= 4) {
                ASSERT_EQ(found, exact.length) << "at " << pos;
            }
            previous = found;
        }
    }
}

} // namespace

namespace {

// Data of two or three byte values makes 4-byte prefixes so frequent that
// the index also chains 8-byte ones from its second segment on; every copy
// search there still answers what the exhaustive one does.
TEST(LongKeys, CopySearchesAgreeWithExhaustive)
{
    for (unsigned alphabet : {2u, 3u}) {
        Bytes data = random_bytes(3 * MATCH_SEGMENT_MAX, 40 + alphabet, alphabet);
        auto index = match_finder_open(data.data(), data.size());
        MatchFinder* finder = index.get();
        size_t checked_with_long_keys = 0;
        for (size_t pos = 1; pos < data.size(); pos += 5) {
            bool may_match = match_finder_may_match(finder, pos);
            for (uint8_t op : {OP_COPY_FAR, OP_COPY_LONG, OP_COPY_STRIDE8}) {
                Match fast = longest_copy(op, data.data(), data.size(), pos, finder);
                Match exact = longest_copy(op, data.data(), data.size(), pos, nullptr);
                // A null finder gives the reference answer. Below the operation's minimum no copy
                // is usable, so there the two lengths may differ as long as both stay short.
                if (exact.length < spec_of(op).min) {
                    ASSERT_LT(fast.length, spec_of(op).min) << "at " << pos;
                    continue;
                }
                // The quick test is held to one direction only: it must not deny a usable copy,
                // but it may say yes where there is none.
                ASSERT_TRUE(may_match) << "at " << pos;
                ASSERT_EQ(fast.length, exact.length) << "at " << pos;
                ASSERT_EQ(fast.distance, exact.distance) << "at " << pos;
            }
            // Counts the positions searched with long keys on, so the test cannot pass without
            // reaching them. Of about three segments' worth of sampled positions, more than one
            // segment's worth is required.
            checked_with_long_keys += finder->long_keys;
        }
        EXPECT_GT(checked_with_long_keys, MATCH_SEGMENT_MAX / 5) << "long keys never came on";
    }
}

} // namespace
