// The decoder on memory: every kind of code, the warnings, damaged streams.
#include <gtest/gtest.h>

#include "codec/decoder.h"
#include "codec/stream_format.h"
#include "reference_decoder.h"
#include "support.h"

using namespace velpack;

namespace {

// The stream is hex text that starts with the 01 marker byte. The warnings value is the exact set
// of flags, so a case fails on an extra warning as well as on a missing one.
struct StreamCase {
    const char* name;
    std::string stream;
    Bytes expected;
    unsigned warnings;
};

class DecodeStream : public ::testing::TestWithParam<StreamCase> {};

// Both sides are compared as hex text, so a mismatch prints as readable digits.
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

// Counts are stored less their minimum. Nibble run 2F is value 2 with F + 3 = 18 bytes, and byte
// run FF gives 255 + 4 = 259. In copies the distance is stored less one: FC 00 00 goes 1 back for
// 4 bytes, so a single 41 becomes five. In word_step_carries the little-endian word 00FF steps by
// 1 to 0100 and 0101; a step of FF counts as -1.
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

// A code that is cut short writes nothing, not even the part that is present, so
// cut_interleave_data expects empty output. A copy from before the start stops decoding after its
// own bytes: with an FF still unread the length warning joins in, while copy_one_too_far ends
// exactly there and gets the reference warning alone.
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

// Long streams are decoded by a loop that does not measure each code
// against the end; every case above also runs there once it is followed by
// enough codes: nibble runs of three zero bytes, which a stop at a bad
// copy leaves out.
TEST_P(DecodeStream, SameWhereCodesAreFarFromTheEnd)
{
    const StreamCase& c = GetParam();
    Bytes stream = hex(c.stream);
    // This looks at the last byte alone; the size check keeps a bare marker from counting as a
    // finished stream.
    bool ends_in_end_code = stream.size() >= 2 && stream.back() == OP_END;
    // Fillers behind a cut code would be taken as its operands, so those cases are skipped. A bad
    // copy stops decoding before the fillers, so its flags stay the same, including the length
    // warning for unread bytes.
    if (!ends_in_end_code || (c.warnings != 0 && !(c.warnings & BAD_REF)))
        GTEST_SKIP() << "more codes after it would change its warnings";
    // The end code has to go first, or decoding would stop before reaching the fillers. A new one
    // is added after them.
    stream.pop_back();
    const size_t fillers = 200;
    for (size_t i = 0; i < fillers; ++i) {
        stream.push_back(OP_NIBBLE_RUN);
        stream.push_back(0x00);
    }
    stream.push_back(OP_END);
    Bytes expected = c.expected;
    // Without a bad copy all 200 fillers are decoded and add 600 zero bytes to the expected
    // output.
    if (!(c.warnings & BAD_REF))
        expected.resize(expected.size() + 3 * fillers, 0);
    DecodedBytes d = decode(stream);
    EXPECT_EQ(to_hex(d.bytes), to_hex(expected));
    EXPECT_EQ(d.warnings, c.warnings);
}

// The read position is just past the end code: marker, literal code, its byte and FF make 4. The
// second literal must not reach the output.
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
    // The count byte 255 stands for 257 groups, each with one free byte behind the three fixed
    // ones, hence 4 * 257 = 1028. The ramp wraps, so the last group's free byte is 0 again, which
    // the uint8_t cast in the check matches.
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
    // One literal code holds at most 240 bytes, so the block is split: EF carries 240 and 0F the
    // remaining 16.
    stream.insert(stream.end(), block.begin(), block.begin() + 240);
    stream.push_back(0x0F);
    stream.insert(stream.end(), block.begin() + 240, block.end());
    const size_t copies = 12000;
    // The operands FF FF mean distance 255 + 1 = 256 and length 255 + 20 = 275. As the length
    // exceeds the distance, the last 19 bytes come from what the same copy has just written, and
    // the output repeats with period 256.
    for (size_t i = 0; i < copies; ++i) {
        stream.push_back(OP_COPY_LONG);
        stream.push_back(0xFF);
        stream.push_back(0xFF);
    }
    stream.push_back(OP_END);

    // This calls decode_block directly because the checks below need the output's capacity as well
    // as its bytes.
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
        // Overwriting the first byte with the marker lets the random bytes behind it be read as
        // codes.
        stream[0] = MARKER;
        Bytes exact(stream); // no slack behind the block
        DecodedBytes d = decode(exact);
        // A decode without warnings must have consumed the whole stream, since leftover bytes
        // would raise the length warning.
        if (d.warnings == 0) {
            ASSERT_EQ(d.read_pos, stream.size());
        }
        if (d.warnings & WARNING_NO_END_CODE) {
            ASSERT_GE(d.read_pos, stream.size());
        }
    }
}

// Streams of well-formed codes of every kind with random operands (counts
// up to each cap, copies that may reach before the start), cut short,
// without an end code or with bytes after it now and then.
Bytes generated_stream(uint32_t seed)
{
    Bytes random = random_bytes(4096, seed);
    size_t next = 0;
    // The random bytes are reused from the start when they run out, so a stream of any length
    // depends on the seed alone.
    auto byte = [&]() { return random[next++ % random.size()]; };
    // In 96 of 256 draws the count is any byte; otherwise it is 0 to 7, which keeps most outputs
    // short.
    auto count = [&]() { return byte() < 96 ? byte() : uint8_t(byte() & 7); };
    Bytes stream{MARKER};
    // A quarter of the draws add 400 codes, so both short streams and ones with many codes far
    // from the end occur.
    size_t codes = 1 + byte() % 64 + (byte() < 64 ? 400 : 0);
    for (size_t i = 0; i < codes; ++i) {
        uint8_t pick = byte();
        // The remainder of 15 gives F0 to FE and never FF, so no end code is chosen in the middle
        // of a stream.
        uint8_t op = pick < 64 ? uint8_t(count() % 240) : uint8_t(OP_NIBBLE_RUN + pick % 15);
        if (pick >= 200)
            op = uint8_t(OP_COPY_FAR + pick % 3); // copies are most codes in real streams
        stream.push_back(op);
        size_t operands = row_of(op).size - 1;
        // For a code that grows, the operand size depends on its count. A literal's count is the
        // code byte itself; other codes get a separate count byte, which is already pushed and so
        // is subtracted along with the code byte.
        if (row_of(op).grows) {
            uint8_t n = op <= OP_LITERAL_LAST ? op : count();
            if (op > OP_LITERAL_LAST)
                stream.push_back(n);
            operands = row_of(op).code_size(n + row_of(op).min) - 1 - (op > OP_LITERAL_LAST);
        }
        for (size_t k = 0; k < operands; ++k)
            stream.push_back(byte());
    }
    // One draw picks the ending: below 16 the stream is cut, from 16 to 31 it merely lacks the end
    // code, and from 240 an extra byte follows the end code.
    uint8_t ending = byte();
    if (ending >= 32)
        stream.push_back(OP_END);
    // The new size is at least 1, so the marker survives, and at most the old size, so the cut
    // never adds bytes.
    if (ending < 16)
        stream.resize(1 + byte() * stream.size() / 256);
    if (ending >= 240)
        stream.push_back(byte());
    return stream;
}

TEST(Decoder, AgreesWithAPlainDecoderOnEveryKindOfStream)
{
    // Generated streams, and arbitrary bytes behind the marker.
    for (uint32_t seed = 0; seed < 4000; ++seed) {
        // One seed in four is purely random; the others are built from well-formed codes, which
        // random bytes seldom keep up for long.
        Bytes stream = seed % 4 == 3 ? random_bytes(1 + seed % 1500, seed) : generated_stream(seed);
        stream[0] = MARKER;
        for (bool embedded : {false, true}) {
            DecodeResult r = decode_block(stream.data(), stream.size(), embedded);
            ReferenceDecoded want = reference_decode(stream.data(), stream.size(), embedded);
            Bytes got(r.output.base, r.output.base + r.output.pos);
            ASSERT_EQ(to_hex(got), to_hex(want.bytes)) << "seed " << seed;
            ASSERT_EQ(r.warnings, want.warnings) << "seed " << seed;
            ASSERT_EQ(r.read_pos, want.read_pos) << "seed " << seed;
        }
    }
}

// Near copies (from 1 to 40 back, 1 to 40 long) between literal runs,
// some reaching before the start: the moves the two fast loops make
// differently.
Bytes near_copy_stream(uint32_t seed)
{
    Bytes random = random_bytes(2048, seed);
    size_t next = 0;
    auto byte = [&]() { return random[next++ % random.size()]; };
    Bytes stream{MARKER};
    for (size_t i = 0; i < 300; ++i) {
        if (byte() < 64) {
            uint8_t count = uint8_t(byte() % 24);
            stream.push_back(count); // a literal run of count + 1
            for (size_t k = 0; k <= count; ++k)
                stream.push_back(byte());
            continue;
        }
        // Distances of 1 to 40 with lengths of 4 to 19 mix copies that overlap their own output
        // with ones that don't.
        unsigned distance = 1 + byte() % 40;
        unsigned length = 4 + byte() % 16;
        stream.push_back(OP_COPY_FAR);
        stream.push_back(uint8_t((distance - 1) & 0xFF));
        // The high nibble is the length less 4 and the low nibble the upper bits of the distance
        // less 1, which are zero here. Distance 9 with length 6 becomes FC 08 20.
        stream.push_back(uint8_t(((length - 4) << 4) | ((distance - 1) >> 8)));
    }
    stream.push_back(OP_END);
    return stream;
}

TEST(Decoder, EachFastLoopAgreesWithAPlainDecoder)
{
    // Running both loops on the same seeds against the same reference means a failure in just one
    // of them points at that loop.
    for (FastLoop loop : {FastLoop::plain, best_fast_loop()}) {
        for (uint32_t seed = 0; seed < 3000; ++seed) {
            Bytes stream = seed % 2 == 0 ? near_copy_stream(seed) : generated_stream(seed);
            DecodeResult r = decode_block_in(loop, stream.data(), stream.size());
            ReferenceDecoded want = reference_decode(stream.data(), stream.size(), false);
            Bytes got(r.output.base, r.output.base + r.output.pos);
            ASSERT_EQ(to_hex(got), to_hex(want.bytes)) << "seed " << seed;
            ASSERT_EQ(r.warnings, want.warnings) << "seed " << seed;
            ASSERT_EQ(r.read_pos, want.read_pos) << "seed " << seed;
        }
    }
}

} // namespace
