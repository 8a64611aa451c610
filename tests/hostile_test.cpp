// Hostile inputs and failing outputs through the executable: what it
// prints, how it exits and which files are there afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "codec/decoder.h"
#include "codec/stream_format.h"
#include "support.h"

using namespace velpack;

namespace {

// Cuts the banner off the front of what the program printed. Output that does not begin with it,
// or is shorter than it, comes back whole.
std::string after_banner(const RunResult& r)
{
    std::string banner = BANNER;
    return r.out.compare(0, banner.size(), banner) == 0 ? r.out.substr(banner.size()) : r.out;
}

// Builds the text expected for a mask of warnings. Several bits may be set at once, and since
// callers compare exact text, the order of the tests here must be the order of printing. A mask of
// 0 gives an empty string.
std::string warnings_text(unsigned warnings)
{
    std::string text;
    if (warnings & WARNING_NO_END_CODE)
        text += "WARNING: No end code found!\n\n";
    if (warnings & WARNING_BAD_BACK_REFERENCE)
        text += "WARNING: Bad back-reference!\n\n";
    if (warnings & WARNING_BAD_CODED_LENGTH)
        text += "WARNING: Bad coded length!\n\n";
    return text;
}

// Plain data that the encoder turns into every kind of code.
Bytes every_code_input()
{
    // Five little-endian 16-bit words in steps of 3, from 0x1234 to 0x1240. The low byte never
    // carries, so the high byte stays 0x12.
    Bytes words;
    for (int i = 0; i < 5; ++i) {
        words.push_back(uint8_t(0x34 + 3 * i));
        words.push_back(0x12);
    }
    // The two random stretches have the same length and seed, so the second repeats the first 40
    // bytes back. The last three bytes repeat those 8 back.
    return concat({hex("05 05 05 05 05"), Bytes(30, 0x41), hex("01 02 01 02 01 02"),
                   hex("10 20 10 20 10 20 10 20"), hex("31 52 73 31 52 73 31 52 73"),
                   hex("AA 01 AA 02 AA 03 AA 04 AA 05"), hex("AB BB 01 AB BB 02 AB BB 03"),
                   hex("AC BC CC 01 AC BC CC 02"), hex("60 61 62 63 64"), hex("90 8F 8E 8D 8C"),
                   hex("10 13 16 19 1C 1F"), words, random_bytes(40, 5),
                   random_bytes(40, 5), hex("C1 C2 C3 C4 C5 C6 C7 C8 C1 C2 C3")});
}

TEST(Hostile, StreamCutAtEveryPositionDecodesAPrefix)
{
    Bytes plain = every_code_input();
    Bytes stream = encode(plain);
    ASSERT_GT(stream.size(), 40u);
    ScratchDir dir;
    for (size_t cut = 0; cut < stream.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        Bytes part(stream.begin(), stream.begin() + cut);
        write_file(dir / "cut.cmp", part);
        // All cuts share one directory, so the output of the cut before must go, or the checks
        // below could look at a stale file.
        std::remove((dir / "cut.out").c_str());
        RunResult r = run_velpack({"-d", "cut.cmp", "cut.out"}, dir.path);
        // Even the stream of an empty input has two bytes, 01 FF, so a shorter file is refused and
        // no output appears.
        if (cut <= 1) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(after_banner(r), "- decoding 'cut.cmp'\nFile too small\n");
            EXPECT_FALSE(exists(dir / "cut.out"));
            continue;
        }
        DecodedBytes expected = decode(part);
        // The end code is the stream's last byte and every cut drops it, so this warning is always
        // due. A warning still leaves the exit status at 0.
        ASSERT_TRUE(expected.warnings & WARNING_NO_END_CODE);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(after_banner(r),
                  "- decoding 'cut.cmp'\n" + warnings_text(expected.warnings) + "\nDone\n");
        Bytes out = read_file(dir / "cut.out");
        // Also keeps std::equal below from reading past the end of plain.
        ASSERT_LE(out.size(), plain.size());
        EXPECT_TRUE(std::equal(out.begin(), out.end(), plain.begin()));
    }
}

TEST(Hostile, OutputPastSixtyFourMebibytesIsComplete)
{
    // 256 literal bytes, then copies of 275 bytes from 256 back.
    Bytes block = random_bytes(256, 3);
    // A literal code holds its count less one: EF takes 240 bytes and 0F the other 16.
    Bytes stream = concat({hex("01 EF"), Bytes(block.begin(), block.begin() + 240), hex("0F"),
                           Bytes(block.begin() + 240, block.end())});
    const size_t copies = 245000;
    // The distance is coded less 1 and the length less 20, so FF FF means 275 bytes from 256 back.
    // Each copy therefore reads its last 19 bytes from its own output.
    for (size_t i = 0; i < copies; ++i)
        stream.insert(stream.end(), {OP_COPY_LONG, 0xFF, 0xFF});
    stream.push_back(OP_END);
    ScratchDir dir;
    write_file(dir / "big.cmp", stream);
    RunResult r = run_velpack({"-d", "big.cmp", "big.out"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(after_banner(r), "- decoding 'big.cmp'\n\nDone\n");
    Bytes out = read_file(dir / "big.out");
    ASSERT_EQ(out.size(), 256 + copies * 275);
    // 256 + 245000 * 275 is 67,375,256, just above 67,108,864. Fewer copies could leave the
    // boundary uncrossed.
    ASSERT_GT(out.size(), size_t(64) << 20);
    // Copying from 256 back keeps the output periodic in 256, whatever the copy's length.
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], block[i % 256]) << "at " << i;
}

struct LimitCase {
    const char* name;
    size_t size;
    bool compressible;
};

class SizeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(SizeLimit, BothCommandsKeepTheLimit)
{
    const LimitCase& c = GetParam();
    ScratchDir dir;
    Bytes plain = c.compressible ? Bytes(c.size, 0x20) : random_bytes(c.size, 11);
    // Breaks up the single run of spaces with a byte every 4093, while the input still packs
    // small.
    if (c.compressible)
        for (size_t i = 0; i < plain.size(); i += 4093)
            plain[i] = uint8_t(i);
    write_file(dir / "in", plain);
    RunResult e = run_velpack({"-e", "in", "in.cmp"}, dir.path);
    if (c.size > MAX_PLAIN_SIZE) {
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(after_banner(e), "- encoding 'in'\nFile too big\n");
        EXPECT_FALSE(exists(dir / "in.cmp"));
        // The plain file itself serves as the stream. It begins with 0 rather than 01, yet the
        // answer must be about its size.
        RunResult d = run_velpack({"-d", "in", "in.out"}, dir.path);
        EXPECT_EQ(d.status, 1);
        EXPECT_EQ(after_banner(d), "- decoding 'in'\nFile too big\n");
        EXPECT_FALSE(exists(dir / "in.out"));
        return;
    }
    ASSERT_EQ(e.status, 0) << e.out;
    size_t packed = read_file(dir / "in.cmp").size();
    if (!c.compressible) {
        // Makes sure this case takes the refusal branch below instead of the round trip.
        EXPECT_GT(packed, MAX_PLAIN_SIZE);
    }
    RunResult d = run_velpack({"-d", "in.cmp", "in.out"}, dir.path);
    if (packed > MAX_PLAIN_SIZE) {
        // An incompressible input at the limit grows past what -d accepts.
        EXPECT_EQ(d.status, 1);
        EXPECT_EQ(after_banner(d), "- decoding 'in.cmp'\nFile too big\n");
        EXPECT_FALSE(exists(dir / "in.out"));
        return;
    }
    ASSERT_EQ(d.status, 0) << d.out;
    EXPECT_EQ(d.out.find("WARNING"), std::string::npos);
    EXPECT_TRUE(read_file(dir / "in.out") == plain);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SizeLimit,
    ::testing::Values(LimitCase{"compressible_at_limit", MAX_PLAIN_SIZE, true},
                      LimitCase{"compressible_over_limit", MAX_PLAIN_SIZE + 1, true},
                      LimitCase{"incompressible_at_limit", MAX_PLAIN_SIZE, false}));

TEST(Hostile, IncompressibleAtLimitReallyGrowsPastIt)
{
    // The case above relies on this: random data gains a byte per 240.
    Bytes plain = random_bytes(100000, 11);
    // Literals alone need 417 code bytes for 100000, plus the first byte and the end code: 419
    // more, against a bound of 414.
    EXPECT_GT(encode(plain).size(), plain.size() + plain.size() / 241);
}

TEST(Hostile, DecodeToFullDeviceFails)
{
#ifdef _WIN32
    GTEST_SKIP() << "no /dev/full on Windows";
#endif
    ScratchDir dir;
    // One run code for 259 bytes of 0x41.
    write_file(dir / "in.cmp", hex("01 F1 FF 41 FF"));
    RunResult r = run_velpack({"-d", "in.cmp", "/dev/full"}, dir.path);
    EXPECT_EQ(r.status, 1);
    std::string tail = after_banner(r);
    // So little output may stay buffered until the file is closed, so the device's error can
    // surface at the write or at the close.
    EXPECT_TRUE(tail == "- decoding 'in.cmp'\nFile write error\n" ||
                tail == "- decoding 'in.cmp'\nFile close error\n")
        << tail;
}

} // namespace
