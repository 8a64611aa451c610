// The fast copy search against the exhaustive one: the whole
// encoder with either search must give the same stream, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>

#include "codec/copy_finders.h"
#include "codec/copy_search_exhaustive.h"
#include "codec/copy_index.h"
#include "codec/stream_format.h"
#include "support.h"

using namespace velpack;

namespace {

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
    return concat({unit, random_bytes(37, seed + 9), unit});
}

// Random bytes with copies of lengths around the far copy's cap and the long
// copy's minimum (18 to 21 bytes), from distances around both windows, each
// ended by a random byte, so that a far copy that reaches its cap or stops
// just short of it meets long copies in and out of reach.
Bytes copies_near_caps(size_t total, uint32_t seed)
{
    static const size_t distances[] = {200, 255, 256, 257, 3000, 4095, 4096, 4097};
    static const size_t lengths[] = {18, 19, 20, 21};
    Bytes noise = random_bytes(total, seed);
    Bytes out(noise.begin(), noise.begin() + 5000);
    for (size_t i = 0; out.size() < total; ++i) {
        size_t from = out.size() - distances[noise[i] % 8];
        for (size_t k = 0; k < lengths[noise[i + 1] % 4]; ++k)
            out.push_back(out[from + k]);
        out.push_back(noise[i + 2]);
    }
    out.resize(total);
    return out;
}

// Stretches that repeat a unit of 1 to 16 bytes (of a small alphabet, so
// that units recur) for a few periods and break off at a random byte, as
// records of a few small fields do: chains whose entries lie a short period
// apart and match no further than the best, where the walk jumps over
// periodic stretches.
Bytes short_periods(size_t total, uint32_t seed)
{
    Bytes noise = random_bytes(2 * total + 3, seed); // three per stretch of 2 bytes or more
    Bytes alphabet = random_bytes(total, seed + 1, 3);
    Bytes out;
    for (size_t i = 0; out.size() < total; i += 3) {
        size_t period = noise[i] % 16 + 1;
        size_t length = period + noise[i + 1] % 48;
        size_t from = out.size();
        for (size_t k = 0; k < length; ++k)
            out.push_back(k < period ? alphabet[(i + k) % total] : out[from + k - period]);
        out.push_back(noise[i + 2]);
    }
    out.resize(total);
    return out;
}

// Runs of one byte of every length from 1 to 24 (around the far copy's cap),
// each led and followed by a byte of a small alphabet, as zeros between
// the fields of records are: the runs of a value share their chain, and
// many end on the same bytes, so that copies reach past a run's end.
Bytes runs_between_fields(size_t total, uint32_t seed)
{
    Bytes noise = random_bytes(3 * total, seed);
    Bytes fields = random_bytes(3 * total, seed + 1, 4);
    static const uint8_t values[] = {0x00, 0x00, 0x00, 0xFF, 0x2D, 0x01};
    Bytes out;
    for (size_t i = 0; out.size() < total; i += 3) {
        out.push_back(fields[i]);
        out.insert(out.end(), noise[i] % 24 + 1, values[noise[i + 1] % 6]);
        out.push_back(fields[i + 1]);
        if (noise[i + 2] % 4 == 0)
            out.push_back(fields[i + 2]);
    }
    out.resize(total);
    return out;
}

// A block of `block` bytes repeated, each copy with a run of one value
// grown by a byte at its start, so that from every run the same run of the
// block before lies just inside, at or just outside the window (blocks of
// 4093 to 4099 bytes for the far copy, 253 to 259 for the long one), one
// byte longer or shorter than the current one.
Bytes runs_across_window_edge(size_t block, size_t total, uint32_t seed)
{
    Bytes unit = random_bytes(block, seed, 3);
    Bytes out;
    for (size_t k = 0; out.size() < total; ++k) {
        size_t length = 3 + k % 22;
        Bytes copy = unit;
        std::fill(copy.begin(), copy.begin() + std::min(length, block / 2), uint8_t(0));
        out.insert(out.end(), copy.begin(), copy.end());
    }
    out.resize(total);
    return out;
}

class SearchesAgree : public ::testing::TestWithParam<NamedInput> {};

TEST_P(SearchesAgree, FastAndExhaustiveGiveTheSameStream)
{
    const Bytes& data = GetParam().data;
    Bytes fast = encode(data);
    ASSERT_EQ(fast, encode(data, true));
    DecodedBytes d = decode(fast);
    EXPECT_EQ(d.warnings, 0u);
    EXPECT_EQ(d.bytes, data);
}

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
                      NamedInput{"copies_near_caps", copies_near_caps(40000, 19)},
                      NamedInput{"short_periods", short_periods(60000, 21)},
                      NamedInput{"runs_between_fields", runs_between_fields(60000, 22)},
                      NamedInput{"runs_across_4096", runs_across_window_edge(4096, 60000, 23)},
                      NamedInput{"runs_across_256", runs_across_window_edge(256, 30000, 24)},
                      NamedInput{"tail_match_19", tail_match(19, 16)},
                      NamedInput{"tail_match_20", tail_match(20, 20)},
                      NamedInput{"tail_match_275", tail_match(275, 17)},
                      NamedInput{"tail_match_300", tail_match(300, 18)}));

TEST(SearchesAgree, ManySmallRepetitiveInputs)
{
    for (uint32_t seed = 0; seed < 400; ++seed) {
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
        for (CopyUse use : {CopyUse::LENGTHS, CopyUse::LENGTHS_ONLY}) {
            auto index = copy_index_open(data.data(), data.size(), use);
            CopyIndex* finder = index.get();
            uint32_t previous = 0;
            for (size_t pos = 1; pos + 19 <= data.size(); ++pos) {
                uint32_t window = pos < 4096 ? uint32_t(pos) : 4096;
                Copy exact = longest_copy_exhaustive(data.data(), pos, window, 1, 19);
                uint32_t floor = previous > 0 ? previous - 1 : 0;
                uint32_t found = copy_index_length(finder, pos, window, floor, 19);
                if (exact.length >= 4) {
                    ASSERT_EQ(found, exact.length) << "at " << pos;
                }
                previous = found;
            }
        }
    }
}

} // namespace

namespace {

// Data of two or three byte values makes 4-byte prefixes so frequent that
// the index also chains 8-byte ones from its second segment on; every copy
// search there still answers what the exhaustive one does.
// The stride-8 length search, each position given the length found at the
// one before less one as its floor (as the smallest-stream encoder asks),
// and the distance it reports reaching what it found.
TEST(LengthSearch, Stride8AgreesWithExhaustiveLengths)
{
    std::vector<Bytes> inputs = {random_bytes(20000, 41, 2), random_bytes(20000, 42, 4),
                                 runs(20000, 43), words_text(20000, 44),
                                 repeated_block(8, 20000, 45), repeated_block(24, 20000, 46),
                                 repeated_block(4097, 20000, 47)};
    constexpr uint32_t min = row_of(OP_COPY_STRIDE8).min;
    for (const Bytes& data : inputs) {
        for (CopyUse use : {CopyUse::LENGTHS, CopyUse::LENGTHS_ONLY}) {
            auto index = copy_index_open(data.data(), data.size(), use);
            CopyIndex* finder = index.get();
            uint32_t previous = 0, distance = 0;
            for (size_t pos = 8; pos + 18 <= data.size(); ++pos) {
                uint32_t first = stride8_first_distance(pos);
                Copy exact = longest_copy_exhaustive(data.data(), pos, first, 8, 18);
                uint32_t floor = previous > min ? previous - 1 : 0;
                uint32_t before = distance;
                uint32_t found = copy_index_stride8_length(finder, pos, first, floor, 18, distance);
                if (exact.length >= min) {
                    ASSERT_EQ(found, exact.length) << "at " << pos;
                } else {
                    ASSERT_LT(found, min) << "at " << pos;
                }
                if (found > floor) {
                    ASSERT_TRUE(copy_distance_allowed(OP_COPY_STRIDE8, pos, distance)) << "at " << pos;
                    ASSERT_GE(common_length(data.data() + pos - distance, data.data() + pos, 18), found)
                        << "at " << pos;
                } else {
                    ASSERT_EQ(distance, before) << "at " << pos;
                }
                previous = found;
            }
        }
    }
}

TEST(LongKeys, CopySearchesAgreeWithExhaustive)
{
    for (unsigned alphabet : {2u, 3u}) {
        Bytes data = random_bytes(3 * MATCH_SEGMENT_MAX, 40 + alphabet, alphabet);
        auto index = copy_index_open(data.data(), data.size());
        CopyIndex* finder = index.get();
        size_t checked_with_long_keys = 0;
        for (size_t pos = 1; pos < data.size(); pos += 5) {
            bool may_match = copy_index_may_find(finder, pos);
            for (uint8_t op : {OP_COPY_FAR, OP_COPY_LONG, OP_COPY_STRIDE8}) {
                Copy fast = longest_copy(op, data.data(), data.size(), pos, finder);
                Copy exact = longest_copy(op, data.data(), data.size(), pos, nullptr);
                if (exact.length < row_of(op).min) {
                    ASSERT_LT(fast.length, row_of(op).min) << "at " << pos;
                    continue;
                }
                ASSERT_TRUE(may_match) << "at " << pos;
                ASSERT_EQ(fast.length, exact.length) << "at " << pos;
                ASSERT_EQ(fast.distance, exact.distance) << "at " << pos;
            }
            checked_with_long_keys += finder->long_keys;
        }
        EXPECT_GT(checked_with_long_keys, MATCH_SEGMENT_MAX / 5) << "long keys never came on";
    }
}

// Given the longest length, the search for the farthest distance that
// reaches it, on an index for distances alone, gives the exhaustive
// search's distance; in data of two or three byte values long keys come on.
TEST(DistanceSearch, FarthestReachingIsTheExhaustiveDistance)
{
    for (unsigned alphabet : {2u, 3u, 16u}) {
        Bytes data = random_bytes(3 * MATCH_SEGMENT_MAX, 50 + alphabet, alphabet);
        auto index = copy_index_open(data.data(), data.size(), CopyUse::DISTANCES);
        size_t checked = 0;
        for (size_t pos = 1; pos < data.size(); pos += 3) {
            for (uint8_t op : {OP_COPY_FAR, OP_COPY_LONG, OP_COPY_STRIDE8}) {
                Copy exact = longest_copy(op, data.data(), data.size(), pos, nullptr);
                if (exact.length < row_of(op).min)
                    continue;
                Copy found = farthest_copy_reaching(op, data.data(), pos, exact.length, index.get());
                ASSERT_EQ(found.distance, exact.distance)
                    << "alphabet " << alphabet << " at " << pos << " op " << int(op);
                ++checked;
            }
        }
        EXPECT_GT(checked, 1000u) << "alphabet " << alphabet;
    }
}

} // namespace

namespace {

// The three copy searches at p answer what the exhaustive ones do.
void check_copy_searches(const char* name, const Bytes& data, size_t p, CopyIndex* finder)
{
    bool may_match = copy_index_may_find(finder, p);
    for (uint8_t op : {OP_COPY_FAR, OP_COPY_LONG, OP_COPY_STRIDE8}) {
        Copy fast = longest_copy(op, data.data(), data.size(), p, finder);
        Copy exact = longest_copy(op, data.data(), data.size(), p, nullptr);
        if (exact.length < row_of(op).min) {
            ASSERT_LT(fast.length, row_of(op).min) << name << " at " << p;
            continue;
        }
        ASSERT_TRUE(may_match) << name << " at " << p;
        ASSERT_EQ(fast.length, exact.length) << name << " at " << p;
        ASSERT_EQ(fast.distance, exact.distance) << name << " at " << p << " op " << int(op);
    }
}

// The index is built a segment at a time as searches reach it: searches
// that start part way into the input, skip ahead by less and by more than
// a segment, or come back into reach of long keys turned on and off, still
// answer what the exhaustive search does.
TEST(SearchesAgree, AskedAtScatteredPositions)
{
    struct Case {
        const char* name;
        Bytes data;
    };
    Bytes two_kinds = concat({random_bytes(70000, 51, 2), random_bytes(70000, 52, 256),
                              random_bytes(70000, 53, 2)});
    std::vector<Case> cases = {{"block4097", repeated_block(4097, 120000, 54)},
                               {"alphabet2_then_random", two_kinds},
                               {"mixed_runs", runs(120000, 55)},
                               {"words", words_text(120000, 56)}};
    // Gaps between the positions asked: single steps, the far window, a
    // segment and beyond it.
    const size_t gaps[] = {1,    1,    3,    255,   257, 4095, 4097, MATCH_SEGMENT_MAX - 1,
                           MATCH_SEGMENT_MAX + 1, 20000};
    for (const Case& c : cases) {
        const Bytes& data = c.data;
        for (size_t start : {size_t(0), size_t(5000), size_t(70001)}) {
            for (CopyUse use : {CopyUse::COPIES, CopyUse::LENGTHS, CopyUse::LENGTHS_ONLY}) {
                auto index = copy_index_open(data.data(), data.size(), use, 4096);
                CopyIndex* finder = index.get();
                size_t g = 0, unasked = start;
                for (size_t pos = start; pos < data.size(); pos += gaps[g++ % 10]) {
                    // Each position and the few after it, as the encoder
                    // would ask them: in increasing order, each once.
                    for (size_t p = std::max(pos, unasked); p < pos + 4 && p < data.size();
                         unasked = ++p) {
                        // An index for the length searches alone answers only those.
                        if (use != CopyUse::LENGTHS_ONLY) {
                            ASSERT_NO_FATAL_FAILURE(check_copy_searches(c.name, data, p, finder));
                        }
                        if (use != CopyUse::COPIES && p > 0 && data.size() - p >= 4) {
                            uint32_t window = p < 4096 ? uint32_t(p) : 4096;
                            uint32_t cap = uint32_t(std::min<size_t>(275, data.size() - p));
                            Copy exact = longest_copy_exhaustive(data.data(), p, window, 1, cap);
                            uint32_t found = copy_index_length(finder, p, window, 0, cap);
                            if (exact.length >= 4) {
                                ASSERT_EQ(found, exact.length) << c.name << " at " << p;
                            } else {
                                ASSERT_LT(found, 4u) << c.name << " at " << p;
                            }
                        }
                    }
                }
            }
        }
    }
}

// Where a run of one byte starts, the far copy searches the chain of the
// bytes where the run ends before the run's own: at every position of data
// made of runs, every copy search answers what the exhaustive one does,
// whether or not the greedy encoder would ask it there.
TEST(SearchesAgree, EveryPositionOfRuns)
{
    struct Case {
        const char* name;
        Bytes data;
    };
    std::vector<Case> cases = {{"runs_between_fields", runs_between_fields(30000, 71)},
                               {"mixed_runs", runs(30000, 72)},
                               {"runs_at_end", concat({runs_between_fields(5000, 73), Bytes(30, 0)})}};
    for (size_t block : {size_t(253), size_t(255), size_t(256), size_t(257), size_t(259),
                         size_t(4093), size_t(4095), size_t(4096), size_t(4097), size_t(4099)})
        cases.push_back({"runs_across_window_edge", runs_across_window_edge(block, 3 * block + 400, 74)});
    for (const Case& c : cases) {
        const Bytes& data = c.data;
        auto index = copy_index_open(data.data(), data.size());
        CopyIndex* finder = index.get();
        for (size_t p = 0; p < data.size(); ++p) {
            bool may_match = copy_index_may_find(finder, p);
            for (uint8_t op : {OP_COPY_FAR, OP_COPY_LONG, OP_COPY_STRIDE8}) {
                Copy fast = longest_copy(op, data.data(), data.size(), p, finder);
                Copy exact = longest_copy(op, data.data(), data.size(), p, nullptr);
                if (exact.length < row_of(op).min) {
                    ASSERT_LT(fast.length, row_of(op).min) << c.name << " at " << p;
                    continue;
                }
                ASSERT_TRUE(may_match) << c.name << " at " << p;
                ASSERT_EQ(fast.length, exact.length) << c.name << " at " << p << " op " << int(op);
                ASSERT_EQ(fast.distance, exact.distance) << c.name << " at " << p << " op " << int(op);
            }
        }
    }
}

// Inputs of every size around the window's and a segment's ends: copies and
// runs that reach the last byte.
TEST(SearchesAgree, InputsEndingNearAnEdge)
{
    for (size_t n : {size_t(4), size_t(19), size_t(20), size_t(255), size_t(256), size_t(257),
                     size_t(4096), size_t(4097), size_t(4353), size_t(MATCH_SEGMENT_MAX),
                     size_t(MATCH_SEGMENT_MAX + 1)}) {
        for (uint32_t seed = 0; seed < 3; ++seed) {
            Bytes data = repeated_block(7 + seed * 30, n, 60 + seed);
            data[n / 2] ^= 0x55;
            ASSERT_EQ(encode(data), encode(data, true)) << n << " seed " << seed;
        }
    }
}

} // namespace
