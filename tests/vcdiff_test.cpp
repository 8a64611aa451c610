// VCDIFF: round trips on generated images, a hand-built patch read field by
// field, hostile patches, and patches exchanged with Debian's xdelta3.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "patch/vcdiff.h"
#include "patch/lzma_secondary.h"
#include "patch/vcdiff_format.h"
#include "disc_builder.h"
#include "support.h"

using namespace velpack;

namespace {

// Hands back the patch even when an expectation fails, since EXPECT does not leave the function; a
// caller then goes on with whatever reached the target. The count reported through `written` has
// to agree with the bytes the target really took.
Bytes make(const Bytes& original, const Bytes& modified)
{
    MemorySource a(original.data(), original.size()), b(modified.data(), modified.size());
    VectorTarget patch;
    uint64_t written = 0;
    const PatchStatus status = make_vcdiff(a, b, patch, written);
    EXPECT_TRUE(status.ok()) << status.text();
    EXPECT_EQ(written, patch.bytes.size());
    return patch.bytes;
}

// Keeps what reached the target beside the status, on failure too, so that a test can tell a
// refusal that wrote nothing from one that came after some output.
struct Applied {
    PatchStatus status;
    Bytes bytes;
};

// Applies a patch held in memory. A failed apply does not fail the test here: callers that want
// success assert on the status, and those that want an error compare it.
Applied apply_to(const Bytes& patch, const Bytes& original, bool force = false)
{
    MemorySource p(patch.data(), patch.size()), a(original.data(), original.size());
    VectorTarget out;
    uint64_t written = 0;
    ApplyOptions options;
    options.force = force;
    Applied result;
    result.status = apply_vcdiff(p, a, options, out, written);
    result.bytes = out.bytes;
    // The count is compared on success only; after an error the bytes alone say how far the
    // writing got.
    if (result.status.ok()) {
        EXPECT_EQ(written, out.bytes.size());
    }
    return result;
}

// Image-like bytes: runs of a few "files" of skewed random bytes, zero gaps
// between them, some repeated, so LZMA and matches both have work.
Bytes image(size_t size, uint32_t seed)
{
    Bytes out;
    out.reserve(size);
    // Unsigned arithmetic wraps modulo 2^32, which is defined, so a large seed is fine. The added
    // 1 gives seed 0 a start of 1 instead of 0.
    uint32_t state = seed * 2654435761u + 1;
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    while (out.size() < size) {
        // A file is 2000 to 61999 bytes and the zero gap after it 0 to 2999, so a gap may be
        // missing altogether.
        const size_t file = 2000 + next() % 60000;
        const Bytes body = random_bytes(file, next(), 16 + next() % 200);
        out.insert(out.end(), body.begin(), body.end());
        out.insert(out.end(), next() % 3000, 0);
    }
    // The loop stops only once the size is reached or passed, by up to 64997 bytes, so the last
    // file or gap is cut here. A size of 0 skips the loop and gives no bytes.
    out.resize(size);
    return out;
}

// Replaces bytes without growing the vector, so `at + with.size()` must not pass its end;
// std::copy does not check that.
void overwrite(Bytes& bytes, size_t at, const Bytes& with)
{
    std::copy(with.begin(), with.end(), bytes.begin() + ptrdiff_t(at));
}

// Cases build their images when they run: a table of images built when the
// tests start would hold tens of MB in every other test's process.
struct RoundTrip {
    const char* name;
    // Called from the test body with two empty vectors. Cases with shared content set both from
    // one image first and then edit only `m`, as the original must stay what the patch will be
    // applied to.
    std::function<void(Bytes& original, Bytes& modified)> build;
    // The patch holds at most this many bytes: the matcher found what it should.
    size_t most;
};

// Each limit is the number of bytes the original cannot supply plus some room for framing. A limit
// near the size of the modified image would let a matcher pass that finds nothing, so keep them
// tight when adding cases.
const RoundTrip ROUND_TRIPS[] = {
    {"equal", [](Bytes& o, Bytes& m) { m = o = image(3 << 20, 1); }, 200},
    {"first and last byte", [](Bytes& o, Bytes& m) {
        // With both end bytes changed, the one long match must stop a byte short at either side,
        // which tries the bounds of a match grown backwards and forwards.
        m = o = image(3 << 20, 1);
        m.front() ^= 0xFF;
        m.back() ^= 0xFF;
    }, 300},
    {"scattered edits, same size", [](Bytes& o, Bytes& m) {
        m = o = image(3 << 20, 1);
        // In 3145728 bytes the edits start at 1000, 251000 and so on to 3001000, which makes 13.
        // The limit allows each its 500 new bytes and 20 for instructions, and 1000 for the rest.
        // The 600 in the condition keeps a 500-byte edit inside the image.
        for (size_t at = 1000; at + 600 < m.size(); at += 250000)
            overwrite(m, at, random_bytes(500, uint32_t(at)));
    }, 13 * 520 + 1000},
    {"larger: bytes inserted", [](Bytes& o, Bytes& m) {
        m = o = image(3 << 20, 1);
        // The second insertion repeats the first 333 of these bytes. The limit has room for
        // storing them twice, so finding the repeat inside the result is not demanded.
        const Bytes inserted = random_bytes(7000, 5);
        m.insert(m.begin() + 100000, inserted.begin(), inserted.end());
        // This position counts in the image already longer by 7000, so it falls at byte 1993000 of
        // the original.
        m.insert(m.begin() + 2000000, inserted.begin(), inserted.begin() + 333);
    }, 7000 + 333 + 1000},
    {"smaller: bytes removed", [](Bytes& o, Bytes& m) {
        m = o = image(3 << 20, 1);
        // Removed bytes need nothing added: copies from either side of the hole describe the
        // result, hence the small limit. The second erase makes the result end before the original
        // does.
        m.erase(m.begin() + 50000, m.begin() + 90000);
        m.erase(m.end() - 7, m.end());
    }, 300},
    {"a file moved to the end", [](Bytes& o, Bytes& m) {
        m = o = image(3 << 20, 1);
        // Copied out before the fill clears its place, and into a vector of its own because the
        // insert below may reallocate `m` and leave iterators into it dangling. The limit of 500
        // requires the 300000 moved bytes to be found in the original and the zeros left behind to
        // cost almost nothing.
        const Bytes file(m.begin() + 1000000, m.begin() + 1300000);
        std::fill(m.begin() + 1000000, m.begin() + 1300000, 0);
        m.insert(m.end(), file.begin(), file.end());
    }, 500},
    // A rewrite costs what its bytes compress to, whatever the original;
    // without LZMA added bytes go as they are, with a few bytes of framing.
    {"whole rewrite", [](Bytes& o, Bytes& m) { o = image(3 << 20, 1); m = image(2 << 20, 9); }, (2 << 20) + 1000},
    {"empty original", [](Bytes& o, Bytes& m) { o.clear(); m = image(100000, 3); }, 100000 + 100},
    {"empty modified", [](Bytes& o, Bytes& m) { o = image(3 << 20, 1); m.clear(); }, 20},
    {"both empty", [](Bytes& o, Bytes& m) { o.clear(); m.clear(); }, 20},
    {"a run", [](Bytes& o, Bytes& m) { o.clear(); m.assign(100000, 0x55); }, 40},
    {"tiny", [](Bytes& o, Bytes& m) { o = hex("01 02 03"); m = hex("01 02 03 04"); }, 40},
};

class VcdiffRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Builds, diffs, applies and compares, so the writer and the reader are checked against each
// other; an error they share would pass here, which is why other tests use bytes made by hand or
// by xdelta3.
TEST_P(VcdiffRoundTrip, GivesTheModifiedBytesBack)
{
    const RoundTrip& c = GetParam();
    Bytes original, modified;
    c.build(original, modified);
    const Bytes patch = make(original, modified);
    // An expectation and not an assertion: a patch that is too large still goes on to show whether
    // it is correct.
    EXPECT_LE(patch.size(), c.most);
    const Applied applied = apply_to(patch, original);
    ASSERT_TRUE(applied.status.ok()) << applied.status.text();
    // The sizes in the message tell a result that is short or long from one with wrong content.
    EXPECT_TRUE(applied.bytes == modified) << "sizes " << applied.bytes.size() << " and " << modified.size();
}

INSTANTIATE_TEST_SUITE_P(Images, VcdiffRoundTrip, ::testing::ValuesIn(ROUND_TRIPS),
                         CaseName());

TEST(Vcdiff, SpansManyWindowsWithAShiftThatCarriesOver)
{
    // 20 MiB: three windows; the bytes inserted early shift all later ones.
    Bytes original = image(20 << 20, 4), modified = original;
    // From byte 5 on, byte n of the original sits at n + 17 in the result, so the source segment
    // of a later window has to start 17 bytes before the window's own position.
    modified.insert(modified.begin() + 5, 17, 0xAB);
    // The only new content beyond the 17 inserted bytes. The limit of 6000 thus leaves under 1904
    // bytes for the headers and copies of all three windows.
    overwrite(modified, 9 << 20, random_bytes(4096, 2));
    const Bytes patch = make(original, modified);
    EXPECT_LT(patch.size(), 6000u);
    const Applied applied = apply_to(patch, original);
    ASSERT_TRUE(applied.status.ok()) << applied.status.text();
    EXPECT_TRUE(applied.bytes == modified);
}

// "xyABCDEF" from "ABCDEFGH": ADD "xy" and COPY 6 from the segment's start,
// one ADD+COPY code (ADD 2, COPY 6, mode SELF = 163 + 1 * 3 + 2).
const Bytes FIXTURE = hex("D6 C3 C4 00  00"             // magic, version 0; no compressor, table or app header
                          "05 08 00 0D"                 // VCD_SOURCE | VCD_ADLER32; segment 8 bytes at 0; 13 bytes follow
                          "08 00 02 01 01"              // 8 result bytes; nothing compressed; data 2, inst 1, addr 1
                          "0C 8F 02 87"                 // adler-32 of the result
                          "78 79  A8  00");             // data "xy"; code 168; address 0
// As long as the source segment, so a segment of 9 bytes is already past its end. The copy stops
// at 'F'; 'G' or 'H' in a result would show a size read wrongly.
const Bytes FIXTURE_ORIGINAL = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};

// The writer has no part in this one: the patch is spelled out byte by byte, so it pins how the
// reader understands the format. The 13 bytes that follow are 5 of lengths, 4 of checksum and 4 of
// sections.
TEST(Vcdiff, ReadsAHandBuiltPatchExactly)
{
    const Applied applied = apply_to(FIXTURE, FIXTURE_ORIGINAL);
    ASSERT_TRUE(applied.status.ok()) << applied.status.text();
    EXPECT_EQ(applied.bytes, (Bytes{'x', 'y', 'A', 'B', 'C', 'D', 'E', 'F'}));

    // The information comes from the patch alone, with no original given. The size of 8 is the
    // result length of its single window.
    MemorySource p(FIXTURE.data(), FIXTURE.size());
    PatchInfo info;
    ASSERT_TRUE(vcdiff_info(p, info).ok());
    EXPECT_EQ(info.windows, 1u);
    EXPECT_TRUE(info.has_target_size);
    EXPECT_EQ(info.target_size, 8u);
    EXPECT_EQ(info.compressor, "");
    EXPECT_TRUE(is_vcdiff(FIXTURE.data(), FIXTURE.size()));
    EXPECT_FALSE(is_vcdiff(FIXTURE_ORIGINAL.data(), FIXTURE_ORIGINAL.size()));
}

TEST(Vcdiff, ACopyMayOverlapTheBytesItWrites)
{
    // No source: ADD "z", then COPY 100 from result address 0, which reads
    // each byte just written (ADD 1 = code 2; COPY mode SELF, size given = 19).
    const Bytes patch = hex("D6 C3 C4 00 00  04 0E  65 00 01 03 01  97 B2 30 23  7A  02 13 64  00");
    // The copy must go byte by byte in rising order: byte 1 is read from 0, byte 2 from the 1 just
    // written, up to byte 100 from 99. A block copy would read bytes that are not there yet. The
    // result is 1 + 100 = 101 bytes.
    const Applied applied = apply_to(patch, {});
    ASSERT_TRUE(applied.status.ok()) << applied.status.text();
    EXPECT_EQ(applied.bytes, Bytes(101, 'z'));
}

TEST(Vcdiff, TheDefaultCodeTableHasTheRfcsLandmarks)
{
    using namespace vcdiff;
    const auto& t = default_code_table();
    // Compares one half of a table entry. Where only `first` is passed, nothing is said about the
    // second half.
    auto is = [](const Inst& i, InstType type, unsigned size, unsigned mode) {
        return i.type == type && i.size == size && i.mode == mode;
    };
    // A table size of 0 means that the real size follows the code among the instructions, as 0x64
    // follows code 19 in the overlapping copy above. The entries checked are the ends of each
    // group, where a loop that runs one too far would shift all later codes.
    EXPECT_TRUE(is(t[0].first, RUN, 0, 0));
    EXPECT_TRUE(is(t[1].first, ADD, 0, 0));
    EXPECT_TRUE(is(t[18].first, ADD, 17, 0));
    EXPECT_TRUE(is(t[19].first, COPY, 0, 0));
    EXPECT_TRUE(is(t[34].first, COPY, 18, 0));
    // Each copy mode takes 16 codes, one for a given size and then sizes 4 to 18: 19 + 8 * 16 + 15
    // = 162.
    EXPECT_TRUE(is(t[162].first, COPY, 18, 8));
    EXPECT_TRUE(is(t[163].first, ADD, 1, 0) && is(t[163].second, COPY, 4, 0));
    // Twelve codes for each mode, four add sizes by three copy sizes: 163 + 5 * 12 + 3 * 3 + 2 =
    // 234. From 235 on the copy size is fixed at 4, so a mode takes only four codes.
    EXPECT_TRUE(is(t[234].first, ADD, 4, 0) && is(t[234].second, COPY, 6, 5));
    EXPECT_TRUE(is(t[235].first, ADD, 1, 0) && is(t[235].second, COPY, 4, 6));
    EXPECT_TRUE(is(t[246].first, ADD, 4, 0) && is(t[246].second, COPY, 4, 8));
    EXPECT_TRUE(is(t[247].first, COPY, 4, 0) && is(t[247].second, ADD, 1, 0));
    EXPECT_TRUE(is(t[255].first, COPY, 4, 8) && is(t[255].second, ADD, 1, 0));
}

TEST(Vcdiff, IntegersAndAdlerAsTheFormatHasThem)
{
    using namespace vcdiff;
    Bytes out;
    // Seven bits to a byte, highest group first, the top bit set on all but the last: 58, 111, 26
    // and 21 are written as BA EF 9A 15.
    put_integer(out, 123456789);
    EXPECT_EQ(out, hex("BA EF 9A 15")); // RFC 3284's own example
    const uint8_t* at = out.data();
    uint64_t value = 0;
    ASSERT_TRUE(get_integer(at, out.data() + out.size(), value));
    EXPECT_EQ(value, 123456789u);
    // A 1 followed by ten more groups of seven bits is 2^70, which no 64-bit value holds. The
    // reader has to refuse it instead of dropping the high bits.
    const Bytes too_long = hex("81 80 80 80 80 80 80 80 80 80 00");
    at = too_long.data();
    EXPECT_FALSE(get_integer(at, too_long.data() + too_long.size(), value));
    const Bytes wiki = {'W', 'i', 'k', 'i', 'p', 'e', 'd', 'i', 'a'};
    EXPECT_EQ(adler32(1, wiki.data(), wiki.size()), 0x11E60398u);
    // The low sum is 1 + 100000 * 255 = 25500001, which leaves 12332 = 0x302C modulo 65521, the
    // lower half of the expected value.
    const Bytes ones(100000, 0xFF); // past the sums' 5552-byte bound
    EXPECT_EQ(adler32(1, ones.data(), ones.size()), 0x149A302Cu);
}

// Swaps the one byte at `at` for all of `with`. The argument is a copy, so FIXTURE stays as it is.
// When `with` is longer than a byte, later fields move up by the difference, and length fields
// keep their old values unless they are changed too.
Bytes changed(Bytes bytes, size_t at, const Bytes& with)
{
    bytes.erase(bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at + 1));
    bytes.insert(bytes.begin() + ptrdiff_t(at), with.begin(), with.end());
    return bytes;
}

struct Hostile {
    const char* name;
    Bytes patch;
    PatchError error;
    const char* says; // a piece of the message
};

// Most entries are FIXTURE with one field changed, so that the reader gets as far as that field
// and fails there. The whole table is built before the tests run, which costs little as its
// patches are tens of bytes at most.
std::vector<Hostile> hostile_patches()
{
    // Field offsets in FIXTURE.
    constexpr size_t INDICATOR = 4, COMPRESSOR_AT = 5, SEGMENT = 6, TARGET = 9, ADDRESS = 21, ADLER = 14;
    // FIXTURE with only an ADD of "xy" (no source): a mismatch is the result's.
    const Bytes add_only = hex("D6 C3 C4 00 00  04 0C  02 00 02 01 00  FF FF FF FF  78 79 03");
    // Two entries by their numbers. The overflow writes 2^63 as the segment's length in ten bytes,
    // which moves its position from SEGMENT + 1 to SEGMENT + 10, and then 2^63 there too: their
    // sum wraps to 0 and would look small. For "copy from past here", 8 segment bytes and 2 added
    // ones are readable as addresses 0 to 9, so 10 is the first refused.
    return {
        {"not VCDIFF", hex("50 50 46 33 30"), PatchError::not_a_patch, "magic"},
        {"version 1", changed(FIXTURE, 3, hex("01")), PatchError::unsupported, "version"},
        {"header cut", Bytes(FIXTURE.begin(), FIXTURE.begin() + 4), PatchError::truncated_patch, "header"},
        {"no window", Bytes(FIXTURE.begin(), FIXTURE.begin() + 5), PatchError::truncated_patch, "no window"},
        {"window cut in its lengths", Bytes(FIXTURE.begin(), FIXTURE.begin() + 8), PatchError::truncated_patch, "ends"},
        {"delta encoding cut", Bytes(FIXTURE.begin(), FIXTURE.end() - 1), PatchError::truncated_patch, "delta"},
        {"unknown header bits", changed(FIXTURE, INDICATOR, hex("08")), PatchError::bad_patch, "indicator"},
        {"own code table", changed(FIXTURE, INDICATOR, hex("02")), PatchError::unsupported, "code table"},
        {"unknown compressor", changed(FIXTURE, INDICATOR, hex("01 07")), PatchError::unsupported, "id 7"},
        {"djw", changed(FIXTURE, INDICATOR, hex("01 01")), PatchError::unsupported, "-S none"},
        {"fgk", changed(FIXTURE, INDICATOR, hex("01 10")), PatchError::unsupported, "fgk"},
        {"segment past the original", changed(FIXTURE, SEGMENT, hex("09")), PatchError::wrong_source, "up to byte 9"},
        {"segment that overflows", changed(changed(FIXTURE, SEGMENT, hex("81 80 80 80 80 80 80 80 80 00")),
                                           SEGMENT + 10, hex("81 80 80 80 80 80 80 80 80 00")),
         PatchError::bad_patch, "overflows"},
        {"window past the reader's bound", changed(changed(FIXTURE, SEGMENT + 3, hex("12")), TARGET, hex("84 80 80 80 00")),
         PatchError::too_large, "bytes"},
        {"sections that do not add up", changed(FIXTURE, TARGET + 2, hex("03")), PatchError::bad_patch, "add up"},
        {"writes past the window", changed(FIXTURE, TARGET, hex("07")), PatchError::bad_patch, "past the window"},
        {"copy from past here", changed(FIXTURE, ADDRESS, hex("0A")), PatchError::bad_patch, "address 10"},
        {"a result shorter than its window", changed(FIXTURE, TARGET, hex("09")), PatchError::bad_patch, "8 of its 9"},
        {"compressed section, no compressor", changed(FIXTURE, TARGET + 1, hex("01")), PatchError::bad_patch, "no compressor"},
        {"copying from the result window", changed(FIXTURE, COMPRESSOR_AT, hex("06")), PatchError::unsupported, "VCD_TARGET"},
        {"bad adler-32 over original bytes", changed(FIXTURE, ADLER, hex("00")), PatchError::wrong_source, "not the one"},
        {"bad adler-32 over added bytes", add_only, PatchError::wrong_result, "adler-32"},
        // An LZMA data section that says it unpacks to 1000 bytes, for 8.
        {"a section larger than its window", hex("D6 C3 C4 00 01 02  05 08 00 0D  08 01 02 01 01  0C 8F 02 87  87 68  A8  00"),
         vcdiff::have_lzma() ? PatchError::bad_patch : PatchError::unsupported,
         vcdiff::have_lzma() ? "more than its window" : "xdelta3 -S none"},
    };
}

class VcdiffHostile : public ::testing::TestWithParam<Hostile> {};

TEST_P(VcdiffHostile, IsAClearErrorThatWritesNothing)
{
    const Hostile& c = GetParam();
    const Applied applied = apply_to(c.patch, FIXTURE_ORIGINAL);
    EXPECT_EQ(applied.status.error, c.error) << applied.status.text();
    EXPECT_NE(applied.status.text().find(c.says), std::string::npos) << applied.status.text();
    // Also holds for the entries with a bad adler-32, whose window decodes in full: the checksum
    // must be compared before the window is passed on.
    EXPECT_TRUE(applied.bytes.empty());
}

INSTANTIATE_TEST_SUITE_P(Patches, VcdiffHostile, ::testing::ValuesIn(hostile_patches()),
                         CaseName());

TEST(Vcdiff, EveryCutOfAPatchIsAnError)
{
    const Bytes original = image(300000, 7);
    Bytes modified = original;
    overwrite(modified, 1000, random_bytes(3000, 1));
    const Bytes patch = make(original, modified);
    // From an empty patch at 0 to one that lacks its last byte; the full size is left out because
    // that patch is valid.
    for (size_t cut = 0; cut < patch.size(); ++cut) {
        const Applied applied = apply_to(Bytes(patch.begin(), patch.begin() + ptrdiff_t(cut)), original);
        EXPECT_FALSE(applied.status.ok()) << "cut at " << cut;
    }
}

TEST(Vcdiff, ForceAppliesDespiteABadChecksum)
{
    // Offset 14 is the first checksum byte. The same patch without force is refused as
    // wrong_source in the table above; with it the bytes must come out and the status be ok.
    const Bytes patch = changed(FIXTURE, 14, hex("00"));
    const Applied applied = apply_to(patch, FIXTURE_ORIGINAL, true);
    ASSERT_TRUE(applied.status.ok()) << applied.status.text();
    EXPECT_EQ(applied.bytes, (Bytes{'x', 'y', 'A', 'B', 'C', 'D', 'E', 'F'}));
}

TEST(Vcdiff, TheWrongOriginalIsRefusedByItsChecksum)
{
    const Bytes original = image(400000, 11);
    Bytes modified = original;
    overwrite(modified, 5000, random_bytes(100, 3));
    const Bytes patch = make(original, modified);
    Bytes other = original;
    // One flipped bit well away from the edit at 5000, in bytes the patch copies. Size and
    // structure still fit, so the checksum alone can notice.
    other[200000] ^= 1;
    const Applied applied = apply_to(patch, other);
    EXPECT_EQ(applied.status.error, PatchError::wrong_source) << applied.status.text();
}

TEST(Vcdiff, AnLzmaPatchIsReadOrClearlyRefused)
{
    // xdelta3's default patch of fuzz_vcdiff's original, both sections LZMA.
    const Bytes patch = read_file(VELPACK_FUZZ_SEEDS "/xdelta3_default.vcdiff");
    Bytes original(4096);
    // Must give exactly the bytes the stored patch was made from. The cast keeps the low 8 bits:
    // for i = 100, 700 + 3 = 703 becomes 191.
    for (size_t i = 0; i < original.size(); ++i)
        original[i] = uint8_t(i * 7 + (i >> 5));
    const Applied applied = apply_to(patch, original);
    // Both builds are checked: with LZMA the patch applies, and without it the refusal has to name
    // the xdelta3 option that makes a readable patch.
    if (vcdiff::have_lzma()) {
        ASSERT_TRUE(applied.status.ok()) << applied.status.text(); // its adler-32 holds
        EXPECT_EQ(applied.bytes.size(), 4516u);
    } else {
        EXPECT_EQ(applied.status.error, PatchError::unsupported);
        EXPECT_NE(applied.status.text().find("xdelta3 -S none"), std::string::npos) << applied.status.text();
    }
}

// ---- Interoperability with Debian's xdelta3

#ifdef _WIN32
bool have_xdelta3() { return false; } // the interop runs where Debian's xdelta3 is
#else
bool have_xdelta3() { return run_shell("command -v xdelta3", ".").status == 0; }
#endif

// Belongs directly in a test body, since GTEST_SKIP returns from the function it stands in; in a
// helper the test would carry on. The `if` has no braces and is ended by the caller's semicolon.
#define NEED_XDELTA3()                                                                             \
    if (!have_xdelta3())                                                                           \
    GTEST_SKIP() << "xdelta3 is not installed (apt-get install xdelta3): interop not checked"

struct Pair {
    Bytes original, modified;
};

Pair interop_pair()
{
    // 18 MiB: edits in each of the three windows, so that LZMA's streams
    // go on from one window's sections to the next.
    Pair pair{image(18 << 20, 21), {}};
    pair.modified = pair.original;
    overwrite(pair.modified, 0, random_bytes(10, 1));
    overwrite(pair.modified, 3 << 20, image(20000, 2));
    overwrite(pair.modified, 9 << 20, image(30000, 3));
    overwrite(pair.modified, 17 << 20, image(40000, 4));
    // Comes after the overwrites, so the edits at 9 and 17 MiB end up 999 bytes further on while
    // the one at 3 MiB stays put.
    pair.modified.insert(pair.modified.begin() + 4000000, 999, 0x11);
    // Taken from the original, and appended last: 300000 bytes that can be copied from near the
    // start of the source although they end the result.
    const Bytes moved(pair.original.begin() + 100000, pair.original.begin() + 400000);
    pair.modified.insert(pair.modified.end(), moved.begin(), moved.end());
    return pair;
}

TEST(VcdiffXdelta3, AppliesOurPatchesExactly)
{
    NEED_XDELTA3();
    const Pair pair = interop_pair();
    // The edited image, an empty result, and one with nothing in common with the original, so that
    // xdelta3 also reads patches that copy little or nothing.
    for (const Bytes& modified : {pair.modified, Bytes{}, image(100000, 5)}) {
        // A new folder for each pass, so that a result left by the pass before cannot be mistaken
        // for this one's.
        ScratchDir dir;
        write_file(dir / "original", pair.original);
        write_file(dir / "patch", make(pair.original, modified));
        const RunResult run = run_shell("xdelta3 -d -s original patch result", dir.path);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(read_file(dir / "result") == modified) << "of " << modified.size() << " bytes";
    }
}

TEST(VcdiffXdelta3, WeApplyItsPatchesExactly)
{
    NEED_XDELTA3();
    const Pair pair = interop_pair();
    // Defaults, each compression choice, both ends of its levels, no
    // checksums (-n), no application header (-A).
    for (const char* options : {"", "-S none", "-S lzma", "-9", "-0", "-n", "-A"}) {
        ScratchDir dir;
        write_file(dir / "original", pair.original);
        write_file(dir / "modified", pair.modified);
        const RunResult run = run_shell(std::string("xdelta3 -e ") + options + " -s original modified patch", dir.path);
        ASSERT_EQ(run.status, 0) << run.err;
        const Bytes patch = read_file(dir / "patch");
        const Applied applied = apply_to(patch, pair.original);
        // Compared as std::string because == on two `const char*` would compare addresses. A build
        // without LZMA is expected to refuse the patches of every other choice, and then goes on
        // to the next.
        if (!vcdiff::have_lzma() && std::string(options) != "-S none") {
            EXPECT_EQ(applied.status.error, PatchError::unsupported) << options;
            EXPECT_NE(applied.status.text().find("xdelta3 -S none"), std::string::npos) << applied.status.text();
            continue;
        }
        ASSERT_TRUE(applied.status.ok()) << options << ": " << applied.status.text();
        EXPECT_TRUE(applied.bytes == pair.modified) << options;

        MemorySource p(patch.data(), patch.size());
        PatchInfo info;
        ASSERT_TRUE(vcdiff_info(p, info).ok()) << options;
        EXPECT_EQ(info.target_size, pair.modified.size());
        // xdelta3 records the file names it was given, so this text depends on the names in the
        // command above; renaming the scratch files means changing it too.
        EXPECT_EQ(info.application, std::string(options) == "-A" ? "" : "modified//original/") << options;
        EXPECT_EQ(info.compressor, std::string(options) == "-S none" ? "" : "lzma") << options;
    }
}

TEST(VcdiffXdelta3, ItsDjwPatchesAreAClearRefusal)
{
    NEED_XDELTA3();
    const Pair pair = interop_pair();
    ScratchDir dir;
    write_file(dir / "original", pair.original);
    write_file(dir / "modified", pair.modified);
    // The assertion makes sure that a patch exists before its refusal is judged. The refusal is
    // the same with and without LZMA in the build.
    ASSERT_EQ(run_shell("xdelta3 -e -S djw -s original modified patch", dir.path).status, 0);
    const Applied applied = apply_to(read_file(dir / "patch"), pair.original);
    EXPECT_EQ(applied.status.error, PatchError::unsupported);
    EXPECT_NE(applied.status.text().find("djw"), std::string::npos) << applied.status.text();
    EXPECT_NE(applied.status.text().find("xdelta3 -S none"), std::string::npos) << applied.status.text();
}

} // namespace
