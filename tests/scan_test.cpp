// The scan's limits and its cost: alignments as large as a size_t holds,
// and images shaped so that every offset is a candidate.
#include <gtest/gtest.h>

#include <cstdint>

#include "codec/velpack.h"
#include "codec/velpack_c.h"
#include "support.h"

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

} // namespace
