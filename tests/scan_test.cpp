// The scan's limits and its cost: alignments as large as a size_t holds,
// and images shaped so that every offset is a candidate.
#include <gtest/gtest.h>

#include <cstdint>

#include "codec/velpack.h"
#include "codec/velpack_c.h"
#include "fuzz/scan_reference.h"
#include "support.h"
#include "velkit_support.h"

namespace {

// A stream at offset 0 of random bytes, and the same bytes with the stream
// one byte later (so that offset 0 holds no marker).
struct AlignFixture {
    Bytes stream = encode(concat({Bytes(300, 0x42), ramp(200, 3, 5)}));
    Bytes at_zero = concat({stream, random_bytes(5000, 71)});
    Bytes at_one = concat({Bytes{0x00}, stream, random_bytes(5000, 71)});
};

// An alignment past the image's length leaves offset 0 as the only multiple
// of it: one candidate, and the stream there found.
TEST(ScanAlign, AnAlignmentLargerThanTheImageTriesOffsetZeroOnly)
{
    AlignFixture f;
    for (size_t align : {f.at_zero.size(), f.at_zero.size() + 1, size_t(0xFFFFFFFFFFF00001u),
                         SIZE_MAX}) {
        for (unsigned threads : {1u, 4u}) {
            velpack::ScanOptions options;
            options.align = align;
            options.threads = threads;
            velpack::ScanResult r = velpack::scan(f.at_zero.data(), f.at_zero.size(), options);
            ASSERT_TRUE(r) << align;
            EXPECT_EQ(r.candidates, 1u) << align;
            ASSERT_EQ(r.streams.size(), 1u) << align;
            EXPECT_EQ(r.streams[0].offset, 0u);
            EXPECT_EQ(r.streams[0].stream_size, f.stream.size());
            EXPECT_TRUE(r.streams[0].greedy);

            r = velpack::scan(f.at_one.data(), f.at_one.size(), options);
            ASSERT_TRUE(r) << align;
            EXPECT_EQ(r.candidates, 0u) << align;
            EXPECT_TRUE(r.streams.empty()) << align;
        }
    }
}

// Just below the length, the last aligned offset is tried too.
TEST(ScanAlign, TheLastAlignedOffsetBeforeTheEndIsTried)
{
    AlignFixture f;
    Bytes image = concat({random_bytes(7000, 72), f.stream});
    image[0] = 0x00;
    velpack::ScanOptions options;
    options.align = 7000;
    velpack::ScanResult r = velpack::scan(image.data(), image.size(), options);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.candidates, 1u);
    ASSERT_EQ(r.streams.size(), 1u);
    EXPECT_EQ(r.streams[0].offset, 7000u);
}

TEST(ScanAlign, TheCInterfaceTakesTheLargestAlignment)
{
    AlignFixture f;
    velpack_scan_result c;
    ASSERT_EQ(velpack_scan(f.at_zero.data(), f.at_zero.size(), SIZE_MAX, 64, 2, &c), VELPACK_OK);
    EXPECT_EQ(c.candidates, 1u);
    ASSERT_EQ(c.count, 1u);
    EXPECT_EQ(c.streams[0].offset, 0u);
    EXPECT_EQ(c.streams[0].stream_size, f.stream.size());
    EXPECT_EQ(c.streams[0].greedy, 1);
    velpack_scan_free(&c);
}

// Images where every offset (or every third) is a stream to the end code:
// the scan that once walked and checked each of them to the end finds what
// trying each on its own finds.
struct Shape {
    const char* name;
    Bytes image;
    bool all_tried; // no greedy stream hides a candidate
};

void PrintTo(const Shape& s, std::ostream* os)
{
    *os << s.name;
}

class ScanShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(ScanShapes, SameStreamsAsEachCandidateOnItsOwn)
{
    const Bytes& image = GetParam().image;
    for (size_t align : {size_t(1), size_t(2), size_t(3)}) {
        std::vector<velpack::FoundStream> want = reference_scan(image.data(), image.size(), align, 64);
        size_t markers = 0;
        for (size_t at = 0; at < image.size(); at += align)
            markers += image[at] == 0x01;
        for (unsigned threads : {1u, 4u}) {
            velpack::ScanOptions options;
            options.align = align;
            options.threads = threads;
            velpack::ScanResult r = velpack::scan(image.data(), image.size(), options);
            ASSERT_TRUE(r);
            EXPECT_TRUE(same_streams(r.streams, want)) << "align " << align << ", threads " << threads;
            if (GetParam().all_tried) {
                EXPECT_EQ(r.candidates, markers) << "align " << align;
            }
        }
    }
}

Bytes markers_then_end(size_t size)
{
    Bytes image(size, 0x01);
    image.back() = 0xFF;
    return image;
}

Bytes byte_runs(size_t runs, bool end_code)
{
    Bytes image = concat({Bytes{0x01}, repeat(hex("F1 FF 01"), runs)});
    if (end_code)
        image.push_back(0xFF);
    return image;
}

// What the greedy encoder makes of 45,000 bytes, one byte more coded on its
// own at the end: not greedy, which only the last codes show.
Bytes nearly_greedy()
{
    Bytes stream = encode(repeat(random_bytes(300, 86), 150));
    stream.pop_back();
    return concat({stream, hex("00 41 FF")});
}

INSTANTIATE_TEST_SUITE_P(
    Crafted, ScanShapes,
    ::testing::Values(
        Shape{"markers", markers_then_end(3000), true},
        Shape{"markers_after_random", concat({random_bytes(500, 81), markers_then_end(2000)}), false},
        Shape{"byte_runs", byte_runs(900, true), false},
        Shape{"byte_runs_without_end", byte_runs(900, false), true},
        // Long enough that some contents pass the first prefix a greedy
        // check encodes.
        Shape{"byte_runs_long", byte_runs(4000, true), false},
        Shape{"streams_in_random",
              concat({random_bytes(3000, 82), encode(concat({Bytes(400, 9), ramp(300, 1, 3)})),
                      random_bytes(2000, 83), encode(repeat(random_bytes(300, 84), 80)),
                      random_bytes(1000, 85)}),
              false},
        // Copies from exactly as far back as the output reaches, and one
        // byte farther (damage).
        Shape{"copies_to_the_start",
              concat({random_bytes(900, 89), hex("01 F1 3C 41 FC 3F 00 FF"), random_bytes(900, 90),
                      hex("01 F1 3C 41 FC 40 00 FF"), random_bytes(900, 91)}),
              false},
        Shape{"nearly_greedy_in_random",
              concat({random_bytes(700, 87), nearly_greedy(), random_bytes(700, 88)}), false},
        // The smallest encoder's streams, large and small, that random bytes
        // run into.
        Shape{"smallest_in_random",
              concat({random_bytes(900, 92), smallest_stream(tile_map(400)), random_bytes(500, 93),
                      smallest_stream(tile_map(30)), random_bytes(900, 94)}),
              false}),
    CaseName());

} // namespace

namespace {

// Content where the smallest stream beats the greedy one.
Bytes structured(size_t tiles, uint32_t seed)
{
    return concat({tile_map(tiles), random_bytes(1500, seed, 9), ramp(400, 3, 1),
                   repeat(random_bytes(40, seed + 1), 30)});
}

struct Placed {
    size_t offset;
    Bytes stream;
};

// Streams laid into random bytes at fixed offsets.
Bytes image_of(const std::vector<Placed>& placed, size_t size)
{
    Bytes image = random_bytes(size, 95);
    for (const Placed& p : placed)
        std::copy(p.stream.begin(), p.stream.end(), image.begin() + long(p.offset));
    return image;
}

} // namespace

// A stream the smallest-stream encoder wrote (insert --fit, --best) is an
// encoder's stream too: not greedy, but likely once large enough, weak
// when small; random bytes that merely decode stay unlikely.
TEST(ScanVerdict, TheSmallestEncodersStreamIsEvidence)
{
    Bytes big = structured(60, 11), small = structured(2, 12);
    small.resize(500);
    std::vector<Placed> placed = {{1000, encode(big)}, {9000, smallest_stream(big)},
                                  {20000, smallest_stream(small)}};
    ASSERT_LT(placed[1].stream.size(), placed[0].stream.size()) << "the smallest stream is not greedy";
    ASSERT_GE(placed[1].stream.size(), velpack::LIKELY_STREAM_SIZE);
    ASSERT_LT(placed[2].stream.size(), velpack::LIKELY_STREAM_SIZE);
    ASSERT_NE(placed[2].stream, encode(small));
    Bytes image = image_of(placed, 1 << 17);
    for (unsigned threads : {1u, 4u}) {
        velpack::ScanOptions options;
        options.threads = threads;
        velpack::ScanResult r = velpack::scan(image.data(), image.size(), options);
        ASSERT_TRUE(r);
        struct Want {
            bool greedy, smallest;
            velpack::Verdict verdict;
        };
        const Want wants[] = {{true, false, velpack::Verdict::likely},
                              {false, true, velpack::Verdict::likely},
                              {false, true, velpack::Verdict::weak}};
        size_t matched = 0, unlikely = 0;
        for (const velpack::FoundStream& f : r.streams) {
            bool ours = false;
            for (size_t i = 0; i < placed.size(); ++i) {
                if (f.offset != placed[i].offset)
                    continue;
                ours = true;
                ++matched;
                EXPECT_EQ(f.stream_size, placed[i].stream.size()) << i;
                EXPECT_EQ(f.greedy, wants[i].greedy) << i;
                EXPECT_EQ(f.smallest, wants[i].smallest) << i;
                EXPECT_EQ(f.verdict, wants[i].verdict) << i;
            }
            if (!ours) {
                EXPECT_FALSE(f.smallest) << f.offset;
                EXPECT_EQ(f.verdict, f.greedy ? velpack::Verdict::weak : velpack::Verdict::unlikely)
                    << f.offset;
                unlikely += f.verdict == velpack::Verdict::unlikely;
            }
        }
        EXPECT_EQ(matched, placed.size());
        EXPECT_GT(unlikely, 0u) << "random bytes decode now and then";
    }

    // The C interface carries the same flags and verdicts.
    velpack_scan_result c;
    ASSERT_EQ(velpack_scan(image.data(), image.size(), 1, 64, 2, &c), VELPACK_OK);
    size_t seen = 0;
    for (size_t i = 0; i < c.count; ++i) {
        if (c.streams[i].offset == placed[1].offset) {
            EXPECT_EQ(c.streams[i].greedy, 0);
            EXPECT_EQ(c.streams[i].smallest, 1);
            EXPECT_EQ(c.streams[i].verdict, VELPACK_LIKELY);
            ++seen;
        }
        if (c.streams[i].offset == placed[2].offset) {
            EXPECT_EQ(c.streams[i].verdict, VELPACK_WEAK);
            ++seen;
        }
    }
    EXPECT_EQ(seen, 2u);
    velpack_scan_free(&c);
    EXPECT_STREQ(velpack_verdict_name(VELPACK_LIKELY), "likely");
    EXPECT_STREQ(velpack_verdict_name(VELPACK_WEAK), "weak");
    EXPECT_STREQ(velpack_verdict_name(VELPACK_UNLIKELY), "unlikely");
    EXPECT_STREQ(velpack_verdict_name(7), "unlikely");
}
