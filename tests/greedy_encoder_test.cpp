// The encoder on memory: whole inputs to whole streams, as the selection
// rule and the fifteen finders define them.
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "codec/decoder.h"
#include "codec/greedy_encoder.h"
#include "codec/run_finders.h"
#include "support.h"

using namespace velpack;

namespace {

// Groups of `fixed` bytes followed by a free byte that counts up from 0.
Bytes interleaved(const Bytes& fixed, size_t groups)
{
    Bytes out;
    for (size_t g = 0; g < groups; ++g) {
        out.insert(out.end(), fixed.begin(), fixed.end());
        out.push_back(uint8_t(g));
    }
    return out;
}

Bytes words(uint16_t start, int step, size_t count)
{
    Bytes out;
    for (size_t i = 0; i < count; ++i) {
        uint16_t w = uint16_t(start + int(i) * step);
        out.push_back(uint8_t(w));
        out.push_back(uint8_t(w >> 8));
    }
    return out;
}

Bytes take(Bytes bytes, size_t count)
{
    bytes.resize(count);
    return bytes;
}

// 240 bytes in which no finder finds anything (checked by the test below).
Bytes plain_bytes(size_t count)
{
    return random_bytes(count, 12345);
}

struct EncodeCase {
    const char* name;
    Bytes input;
    Bytes expected;
};

class EncodeInput : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeInput, GivesExactStreamThatDecodesBack)
{
    const EncodeCase& c = GetParam();
    Bytes stream = encode(c.input);
    EXPECT_EQ(to_hex(stream), to_hex(c.expected));
    DecodedBytes d = decode(stream);
    EXPECT_EQ(d.warnings, 0u);
    EXPECT_EQ(d.bytes, c.input);
    EXPECT_EQ(encode(c.input, true), stream) << "exhaustive search disagrees";
}

INSTANTIATE_TEST_SUITE_P(
    LoopAndSelection, EncodeInput,
    ::testing::Values(
        EncodeCase{"empty", {}, hex("01 FF")},
        EncodeCase{"one_byte", hex("41"), hex("01 00 41 FF")},
        EncodeCase{"three_zeros", hex("00 00 00"), hex("01 F0 00 FF")},
        EncodeCase{"four_equal", hex("41 41 41 41"), hex("01 F1 00 41 FF")},
        EncodeCase{"five_equal_run_beats_step0", hex("41 41 41 41 41"), hex("01 F1 01 41 FF")},
        EncodeCase{"literal_240", plain_bytes(240),
                   concat({hex("01 EF"), plain_bytes(240), hex("FF")})},
        EncodeCase{"literal_241", plain_bytes(241),
                   concat({hex("01 EF"), plain_bytes(240), hex("00"), Bytes{plain_bytes(241)[240]},
                           hex("FF")})},
        EncodeCase{"two_ramps", concat({ramp(256, 0, 1), ramp(256, 0, 1)}),
                   hex("01 F8 FF 00 F8 F9 03 FF")}));

INSTANTIATE_TEST_SUITE_P(
    RunPatterns, EncodeInput,
    ::testing::Values(
        EncodeCase{"two_below_minimum", hex("05 05"), hex("01 01 05 05 FF")},
        EncodeCase{"nibble_run_19", Bytes(19, 7), hex("01 F0 7F 00 07 FF")},
        EncodeCase{"nibble_run_stops_at_18", Bytes(27, 0), hex("01 F1 17 00 FF")},
        EncodeCase{"nibble_pair", hex("01 02 01 02"), hex("01 F2 00 21 FF")},
        EncodeCase{"pair_beats_word_step0", hex("10 20 10 20 10 20"), hex("01 F3 01 10 20 FF")},
        EncodeCase{"fix1", hex("AA 01 AA 02 AA 03 AA 04"), hex("01 F5 00 AA 01 02 03 04 FF")},
        EncodeCase{"byte_up_wraps", hex("FE FF 00 01"), hex("01 F8 00 FE FF")},
        EncodeCase{"byte_step", hex("10 20 30 40 50"), hex("01 FA 00 10 10 FF")},
        EncodeCase{"word_step_carries", hex("FF 00 00 01 01 01"), hex("01 FB 00 FF 00 01 FF")},
        // Boundaries.
        EncodeCase{"pair_group_cut_by_end", hex("01 02 01 02 01"), hex("01 F2 00 21 00 01 FF")},
        EncodeCase{"nibble_pair_needs_both_small", hex("01 12 01 12"), hex("01 F3 00 01 12 FF")},
        EncodeCase{"word_step_across_wrap", words(0xFFFE, 1, 4), hex("01 FB 01 FE FF 01 FF")},
        EncodeCase{"word_step_negative", words(0x0001, -1, 3), hex("01 FB 00 01 00 FF FF")},
        EncodeCase{"step1_taken_by_byte_up", hex("10 11 12 13 14"), hex("01 F8 01 10 FF")},
        EncodeCase{"stepFF_taken_by_byte_down", hex("14 13 12 11 10"), hex("01 F9 01 14 FF")},
        EncodeCase{"run_to_last_byte", concat({hex("37"), Bytes(6, 0x42)}),
                   hex("01 00 37 F1 02 42 FF")}));

// Codes at the minimum count with more bytes after them, each with just
// one of the clues the finders look for first (equal steps between the
// first three bytes, a byte repeated two, three or four on, equal steps
// between bytes 0, 2 and 4).
INSTANTIATE_TEST_SUITE_P(
    OneClueEach, EncodeInput,
    ::testing::Values(
        EncodeCase{"byte_up_then_other", hex("10 11 12 13 77"), hex("01 F8 00 10 00 77 FF")},
        EncodeCase{"pair_then_other", hex("10 20 10 20 99"), hex("01 F3 00 10 20 00 99 FF")},
        EncodeCase{"triple_then_other", hex("31 52 7F 31 52 7F 09"),
                   hex("01 F4 00 31 52 7F 00 09 FF")},
        EncodeCase{"fix3_then_other", hex("A1 B7 C2 01 A1 B7 C2 02 5E"),
                   hex("01 F7 00 A1 B7 C2 01 02 00 5E FF")},
        EncodeCase{"word_step_then_other", hex("10 80 13 80 16 80 5A"),
                   hex("01 FB 00 10 80 03 00 5A FF")}));

// Runs of pairs and triples whose last group the end of the input cuts:
// only whole groups count.
INSTANTIATE_TEST_SUITE_P(
    RunsCutByTheEnd, EncodeInput,
    ::testing::Values(
        EncodeCase{"pairs_2_and_a_byte", hex("10 20 10 20 10"), hex("01 F3 00 10 20 00 10 FF")},
        EncodeCase{"pairs_3_and_a_byte", hex("10 20 10 20 10 20 10"), hex("01 F3 01 10 20 00 10 FF")},
        EncodeCase{"triples_2_and_two_bytes", hex("31 52 73 31 52 73 31 52"),
                   hex("01 F4 00 31 52 73 01 31 52 FF")},
        EncodeCase{"triples_3_and_a_byte", hex("31 52 73 31 52 73 31 52 73 31"),
                   hex("01 F4 01 31 52 73 00 31 FF")},
        EncodeCase{"two_bytes_alike", hex("05 05"), hex("01 01 05 05 FF")}));

// Each cap reached exactly, and exceeded by one group.
INSTANTIATE_TEST_SUITE_P(
    Caps, EncodeInput,
    ::testing::Values(
        EncodeCase{"byte_run_259", Bytes(259, 0x41), hex("01 F1 FF 41 FF")},
        EncodeCase{"byte_run_260", Bytes(260, 0x41), hex("01 F1 FF 41 00 41 FF")},
        EncodeCase{"nibble_pair_257", repeat(hex("01 02"), 257), hex("01 F2 FF 21 FF")},
        EncodeCase{"nibble_pair_258", repeat(hex("01 02"), 258), hex("01 F2 FF 21 01 01 02 FF")},
        EncodeCase{"pair_257", repeat(hex("10 20"), 257), hex("01 F3 FF 10 20 FF")},
        EncodeCase{"pair_258", repeat(hex("10 20"), 258), hex("01 F3 FF 10 20 01 10 20 FF")},
        EncodeCase{"triple_257", repeat(hex("31 52 73"), 257), hex("01 F4 FF 31 52 73 FF")},
        // The last triple is a 3-byte copy from 120 back, the largest
        // multiple of 8 that is also one of 3 within reach.
        EncodeCase{"triple_258", repeat(hex("31 52 73"), 258),
                   hex("01 F4 FF 31 52 73 FE E0 FF")},
        EncodeCase{"fix1_259", interleaved(hex("AA"), 259),
                   concat({hex("01 F5 FF AA"), ramp(259, 0, 1), hex("FF")})},
        EncodeCase{"fix1_260", interleaved(hex("AA"), 260),
                   concat({hex("01 F5 FF AA"), ramp(259, 0, 1), hex("01 AA 03 FF")})},
        EncodeCase{"fix2_258", interleaved(hex("AA BB"), 258),
                   concat({hex("01 F6 FF AA BB"), ramp(258, 0, 1), hex("FF")})},
        EncodeCase{"fix2_259", interleaved(hex("AA BB"), 259),
                   concat({hex("01 F6 FF AA BB"), ramp(258, 0, 1), hex("02 AA BB 02 FF")})},
        EncodeCase{"fix3_257", interleaved(hex("AA BB CC"), 257),
                   concat({hex("01 F7 FF AA BB CC"), ramp(257, 0, 1), hex("FF")})},
        // The last group is a 4-byte copy of group 1, 1024 bytes back.
        EncodeCase{"fix3_258", interleaved(hex("AA BB CC"), 258),
                   concat({hex("01 F7 FF AA BB CC"), ramp(257, 0, 1), hex("FC FF 03 FF")})},
        EncodeCase{"byte_up_260", ramp(260, 0, 1), hex("01 F8 FF 00 00 03 FF")},
        EncodeCase{"byte_down_260", ramp(260, 0xFF, 0xFF), hex("01 F9 FF FF 00 FC FF")},
        EncodeCase{"byte_step_260", ramp(260, 0, 2), hex("01 FA FF 00 02 FF")},
        EncodeCase{"byte_step_261", ramp(261, 0, 2), hex("01 FA FF 00 02 00 08 FF")},
        EncodeCase{"word_step_258", words(0x1234, 3, 258), hex("01 FB FF 34 12 03 FF")},
        EncodeCase{"word_step_259", words(0x1234, 3, 259), hex("01 FB FF 34 12 03 01 3A 15 FF")}));

INSTANTIATE_TEST_SUITE_P(
    BackReferences, EncodeInput,
    ::testing::Values(
        EncodeCase{"far_4_from_6", hex("A1 B7 C3 D9 E5 F2 A1 B7 C3 D9"),
                   hex("01 05 A1 B7 C3 D9 E5 F2 FC 05 00 FF")},
        EncodeCase{"long_replaces_far", take(repeat(hex("A1 B7 C3 D9 E5 F2"), 5), 28),
                   hex("01 05 A1 B7 C3 D9 E5 F2 FD 05 02 FF")},
        EncodeCase{"stride8_k1", hex("31 35 32 36 33 37 34 38 31 35 32"),
                   hex("01 07 31 35 32 36 33 37 34 38 FE 00 FF")},
        EncodeCase{"largest_distance_wins_tie", hex("10 21 32 43 54 10 21 32 43 10 21 32 43"),
                   hex("01 FA 00 10 11 FC 04 00 FC 08 00 FF")},
        EncodeCase{"copy_cut_at_end", concat({hex("A1 B7 C3 D9 E5 F2 A1 B7 C3 D9"), hex("E5 F2")}),
                   hex("01 05 A1 B7 C3 D9 E5 F2 FC 05 20 FF")}));

// Whether some run finder reaches its minimum count at the start of the
// n bytes at p, counted by the counting rule's own tests.
bool some_run_reaches_minimum(const uint8_t* p, size_t n)
{
    auto groups = [&](unsigned group, unsigned tested, unsigned enough) {
        unsigned count = 1;
        for (size_t at = 0; count < enough && group_repeats(p, n, at, group, tested); at += group)
            ++count;
        return count >= enough;
    };
    auto byte_steps = [&](uint8_t step, unsigned enough) {
        unsigned count = 1;
        for (size_t at = 0; count < enough && byte_step_continues(p, n, at, step); ++at)
            ++count;
        return count >= enough;
    };
    unsigned words = 1;
    for (size_t at = 0; words < 3 && word_step_continues(p, n, at, word_step_at(p, 0)); at += 2)
        ++words;
    return (p[0] <= 0x0F && groups(1, 1, 3)) || groups(1, 1, 4) || groups(2, 2, 2) ||
           groups(3, 3, 2) || groups(2, 1, 4) || groups(3, 2, 3) || groups(4, 3, 2) ||
           byte_steps(1, 4) || byte_steps(0xFF, 4) || byte_steps(uint8_t(p[1] - p[0]), 5) ||
           words >= 3;
}

// The test of 8 bytes that spares the run finders' calls says yes exactly
// where one of them reaches its minimum, on bytes of few values and many,
// and on each pattern near its minimum.
TEST(RunFinders, EightByteTestIsExact)
{
    std::vector<Bytes> inputs;
    for (unsigned alphabet : {2u, 3u, 16u, 256u})
        inputs.push_back(random_bytes(40000, 77 + alphabet, alphabet));
    inputs.push_back(concat({ramp(5, 0x10, 1), ramp(5, 0x40, 0xFF), ramp(6, 0x70, 3), ramp(4, 0xFE, 1),
                             words(0xFFF0, 7, 4), words(0x2000, -1, 3), interleaved(hex("AA"), 5),
                             interleaved(hex("AA BB"), 4), interleaved(hex("AA BB CC"), 3),
                             hex("07 07 07 09 50 50 50 51 50 50 50 50 12 34 12 34 56 12 34 56")}));
    size_t yes = 0, no = 0;
    for (const Bytes& input : inputs) {
        for (size_t pos = 0; pos + 9 <= input.size(); ++pos) {
            uint64_t v;
            std::memcpy(&v, input.data() + pos, 8);
            bool expected = some_run_reaches_minimum(input.data() + pos, input.size() - pos);
            ASSERT_EQ(any_run_reaches_minimum(v), expected) << "at " << pos << " of " << input.size();
            (expected ? yes : no) += 1;
        }
    }
    EXPECT_GT(yes, 1000u);
    EXPECT_GT(no, 1000u);
}

// The test of 16 positions at once says what the test of one position
// says at each, on bytes of few values and many, with 20 bytes or more at
// hand and with fewer (the end of the input), for every count up to 16.
TEST(RunFinders, SixteenPositionTestAgreesWithOne)
{
    std::vector<Bytes> inputs;
    for (unsigned alphabet : {2u, 3u, 16u, 256u})
        inputs.push_back(random_bytes(20000, 91 + alphabet, alphabet));
    inputs.push_back(concat({ramp(5, 0x10, 1), ramp(6, 0x70, 3), words(0xFFF0, 7, 4),
                             interleaved(hex("AA BB"), 4), random_bytes(40, 5, 256)}));
    size_t yes = 0, no = 0;
    for (const Bytes& input : inputs) {
        for (size_t pos = 0; pos + 5 <= input.size(); ++pos) {
            size_t available = input.size() - pos;
            for (size_t count = 1; count <= 16 && count + 4 <= available; ++count) {
                uint32_t mask = runs_may_start(input.data() + pos, available, count);
                for (size_t i = 0; i < 16; ++i) {
                    bool expected = i < count && any_run_may_start(input.data() + pos + i);
                    ASSERT_EQ((mask >> i & 1) != 0, expected)
                        << "bit " << i << " of " << count << " at " << pos << " of " << input.size();
                    if (i < count)
                        (expected ? yes : no) += 1;
                }
            }
        }
    }
    EXPECT_GT(yes, 1000u);
    EXPECT_GT(no, 1000u);
}

// Plain bytes, where the loop takes whole stretches in which no finder can
// offer at once, cut by a 4-byte run or a 5-byte copy after gaps of every
// length up to some hundreds (so that literal runs fill up inside a
// stretch, just before a code and just after one), across the index's
// segments: the stream is the reference search's, and the greedy check
// (whose index starts with short segments) agrees.
TEST(LiteralStretches, GiveTheReferenceStream)
{
    Bytes input = plain_bytes(80000);
    size_t gap = 1;
    for (size_t at = 37; at + 5 < input.size(); at += gap + 5, gap = gap * 7 % 601 + 1) {
        if (gap % 2 == 0)
            std::fill(input.begin() + long(at), input.begin() + long(at) + 4, uint8_t(gap));
        else if (at > 3000)
            std::copy_n(input.begin() + long(at - 3000 + gap), 5, input.begin() + long(at));
    }
    Bytes fast = encode(input);
    EXPECT_EQ(fast, encode(input, true));
    EXPECT_TRUE(encodes_to(input.data(), input.size(), fast.data(), fast.size()));
    Bytes other = fast;
    other[other.size() / 2] ^= 1;
    EXPECT_FALSE(encodes_to(input.data(), input.size(), other.data(), other.size()));
    EXPECT_EQ(decode(fast).bytes, input);
}

// Bytes whose differences come in equal pairs (d d e e f f ...), so that
// every other position begins three bytes in equal steps, which lets the
// five equalities through, while no run finder reaches its minimum there;
// cut by copies of 5 bytes after gaps of many lengths: the loop passes
// over those positions inside its literal stretches, and the stream is
// the reference search's.
TEST(LiteralStretches, PassOverPositionsWhereNoRunReachesItsMinimum)
{
    Bytes input(80000);
    uint8_t byte = 0x55, step = 0;
    for (size_t i = 0; i < input.size(); ++i) {
        if (i % 2 == 0)
            step = uint8_t(37 + (i * 97 + i / 7) % 181); // never 0, 1 or 0xFF
        byte = uint8_t(byte + step);
        input[i] = byte;
    }
    size_t gap = 1;
    for (size_t at = 3001; at + 5 < input.size(); at += gap + 5, gap = gap * 5 % 409 + 1)
        std::copy_n(input.begin() + long(at - 3000 + gap), 5, input.begin() + long(at));
    size_t let_through = 0;
    for (size_t pos = 0; pos + 9 <= input.size(); ++pos) {
        uint64_t v;
        std::memcpy(&v, input.data() + pos, 8);
        if (any_run_may_start(input.data() + pos) && !any_run_reaches_minimum(v))
            ++let_through;
    }
    EXPECT_GT(let_through, input.size() / 4);
    Bytes fast = encode(input);
    EXPECT_EQ(fast, encode(input, true));
    EXPECT_TRUE(encodes_to(input.data(), input.size(), fast.data(), fast.size()));
    EXPECT_EQ(decode(fast).bytes, input);
}

} // namespace
