// The decoder on memory: every kind of code, the warnings, damaged streams.
#include <gtest/gtest.h>

#include "codec/decoder.h"
#include "codec/stream_format.h"
#include "support.h"

using namespace velpack;

namespace {

struct StreamCase {
    const char* name;
    std::string stream;
    Bytes expected;
    unsigned warnings;
};

void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

class DecodeStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(DecodeStream, ProducesExactBytesAndWarnings)
{
    const StreamCase& c = GetParam();
    DecodedBytes d = decode(hex(c.stream));
    EXPECT_EQ(to_hex(d.bytes), to_hex(c.expected));
    EXPECT_EQ(d.warnings, c.warnings);
}

const unsigned NO_END = WARNING_NO_END_CODE;
const unsigned BAD_LENGTH = WARNING_BAD_CODED_LENGTH;
const unsigned BAD_REF = WARNING_BAD_BACK_REFERENCE;

Bytes fill(size_t count, uint8_t value)
{
    return Bytes(count, value);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCode, DecodeStream,
    ::testing::Values(
        StreamCase{"empty", "01 FF", {}, 0},
        StreamCase{"literal_one", "01 00 41 FF", hex("41"), 0},
        StreamCase{"literal_240", "01 EF" + to_hex(ramp(240, 0, 7)) + "FF", ramp(240, 0, 7), 0},
        StreamCase{"nibble_run_18", "01 F0 2F FF", fill(18, 2), 0},
        StreamCase{"nibble_run_3", "01 F0 20 FF", fill(3, 2), 0},
        StreamCase{"byte_run_259", "01 F1 FF 41 FF", fill(259, 0x41), 0},
        StreamCase{"nibble_pair_low_first", "01 F2 00 21 FF", hex("01 02 01 02"), 0},
        StreamCase{"pair_run", "01 F3 01 10 20 FF", hex("10 20 10 20 10 20"), 0},
        StreamCase{"triple_run", "01 F4 00 01 02 03 FF", hex("01 02 03 01 02 03"), 0},
        StreamCase{"fix1", "01 F5 00 AA 01 02 03 04 FF", hex("AA 01 AA 02 AA 03 AA 04"), 0},
        StreamCase{"fix2", "01 F6 00 AA BB 01 02 03 FF", hex("AA BB 01 AA BB 02 AA BB 03"), 0},
        StreamCase{"fix3", "01 F7 00 AA BB CC 01 02 FF", hex("AA BB CC 01 AA BB CC 02"), 0},
        StreamCase{"byte_up_wraps", "01 F8 00 FE FF", hex("FE FF 00 01"), 0},
        StreamCase{"byte_down_wraps", "01 F9 00 01 FF", hex("01 00 FF FE"), 0},
        StreamCase{"byte_step", "01 FA 00 10 10 FF", hex("10 20 30 40 50"), 0},
        StreamCase{"word_step_carries", "01 FB 00 FF 00 01 FF", hex("FF 00 00 01 01 01"), 0},
        StreamCase{"word_step_negative", "01 FB 00 00 01 FF FF", hex("00 01 FF 00 FE 00"), 0},
        StreamCase{"copy_far_overlaps", "01 00 41 FC 00 00 FF", fill(5, 0x41), 0},
        StreamCase{"copy_far_longest", "01 00 41 FC 00 F0 FF", fill(20, 0x41), 0},
        StreamCase{"copy_long", "01 01 41 42 FD 01 00 FF", repeat(hex("41 42"), 11), 0},
        StreamCase{"copy_stride8", "01 07 31 32 33 34 35 36 37 38 FE 00 FF",
                   hex("31 32 33 34 35 36 37 38 31 32 33"), 0}));

INSTANTIATE_TEST_SUITE_P(
    DamagedStreams, DecodeStream,
    ::testing::Values(
        StreamCase{"no_end_code", "01 00 41", hex("41"), NO_END},
        StreamCase{"bytes_after_end", "01 00 41 FF 00", hex("41"), BAD_LENGTH},
        StreamCase{"marker_only", "01", {}, NO_END},
        StreamCase{"cut_byte_run", "01 F1 05", {}, NO_END | BAD_LENGTH},
        StreamCase{"cut_literal", "01 00", {}, NO_END | BAD_LENGTH},
        StreamCase{"cut_after_output", "01 00 41 F3 00 01", hex("41"), NO_END | BAD_LENGTH},
        StreamCase{"cut_interleave_no_count", "01 F5", {}, NO_END | BAD_LENGTH},
        StreamCase{"cut_interleave_data", "01 F5 00 AA 01 02 03", {}, NO_END | BAD_LENGTH},
        StreamCase{"cut_copy", "01 00 41 FC 00", hex("41"), NO_END | BAD_LENGTH},
        StreamCase{"copy_before_start", "01 FC 00 00 FF", {}, BAD_REF | BAD_LENGTH},
        StreamCase{"copy_one_too_far", "01 00 41 FC 01 00", hex("41"), BAD_REF},
        StreamCase{"stride8_before_start", "01 06 01 02 03 04 05 06 07 FE 00 FF",
                   hex("01 02 03 04 05 06 07"), BAD_REF | BAD_LENGTH},
        StreamCase{"long_before_start", "01 00 41 FD 01 00 FF", hex("41"), BAD_REF | BAD_LENGTH}));

TEST(Decoder, StopsAtEndCodeAndReportsWhere)
{
    DecodedBytes d = decode(hex("01 00 41 FF 00 41 FF"));
    EXPECT_EQ(d.read_pos, 4u);
    EXPECT_EQ(d.bytes, hex("41"));
}

TEST(Decoder, LargestCodeWritesItsFullLength)
{
    // OP_FIX3_INTERLEAVE with n = 255 is the longest single output: 1028 bytes.
    Bytes stream = hex("01 F7 FF 0A 0B 0C");
    Bytes free_bytes = ramp(257, 0, 1);
    stream.insert(stream.end(), free_bytes.begin(), free_bytes.end());
    stream.push_back(OP_END);
    DecodedBytes d = decode(stream);
    ASSERT_EQ(d.bytes.size(), 1028u);
    EXPECT_EQ(d.warnings, 0u);
    for (size_t g = 0; g < 257; ++g)
        ASSERT_EQ(Bytes(d.bytes.begin() + 4 * g, d.bytes.begin() + 4 * g + 4),
                  (Bytes{0x0A, 0x0B, 0x0C, uint8_t(g)}));
}

TEST(Decoder, OutputGrowsPastManyStepsCompletely)
{
    // 256 literal bytes, then copies of 275 bytes from 256 back: about 3.3 MiB.
    Bytes stream{0x01, 0xEF};
    Bytes block = random_bytes(256, 7);
    stream.insert(stream.end(), block.begin(), block.begin() + 240);
    stream.push_back(0x0F);
    stream.insert(stream.end(), block.begin() + 240, block.end());
    const size_t copies = 12000;
    for (size_t i = 0; i < copies; ++i) {
        stream.push_back(OP_COPY_LONG);
        stream.push_back(0xFF);
        stream.push_back(0xFF);
    }
    stream.push_back(OP_END);

    DecodeResult r = decode_block(stream.data(), stream.size());
    ASSERT_EQ(r.warnings, 0u);
    ASSERT_EQ(r.output.pos, 256 + copies * 275);
    EXPECT_EQ(r.output.capacity % OUTPUT_STEP, 0u);
    EXPECT_GE(r.output.capacity, r.output.pos + OUTPUT_ROOM - 1030);
    for (size_t i = 0; i < r.output.pos; ++i)
        ASSERT_EQ(r.output.base[i], block[i % 256]) << "at " << i;
}

TEST(Decoder, ArbitraryStreamsStayInsideTheirBlocks)
{
    // Under the sanitizers this catches any read outside the input block.
    for (uint32_t seed = 0; seed < 3000; ++seed) {
        Bytes stream = random_bytes(1 + seed % 97, seed);
        stream[0] = COMPRESSED_MARK;
        Bytes exact(stream); // no slack behind the block
        DecodedBytes d = decode(exact);
        if (d.warnings == 0) {
            ASSERT_EQ(d.read_pos, stream.size());
        }
        if (d.warnings & WARNING_NO_END_CODE) {
            ASSERT_GE(d.read_pos, stream.size());
        }
    }
}

} // namespace
