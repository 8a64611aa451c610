// The patch library's PPF 3.0 and BPS: round trips, each field against a
// patch of a few bytes built by hand, and hostile patches, which give an
// error that says what is wrong and, where the patch is checked before
// anything is written, write nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "patch/velpack_patch.h"
#include "disc_builder.h"
#include "support.h"
#include "support/crc32.h"

using namespace velpack;

namespace {

// A literal passed here ends at its first zero byte, so the tests write binary fields as brace
// lists or with `le`.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Least significant byte first: le(12, 2) is 0C 00. `size` may be at most 8, since a shift by 64
// bits or more is undefined.
Bytes le(uint64_t value, size_t size)
{
    Bytes out;
    for (size_t i = 0; i < size; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
    return out;
}

// `patch` is replaced on failure too, with whatever was written up to then; the count is compared
// only on success.
PatchStatus make(const Bytes& original, const Bytes& modified, const MakeOptions& options, Bytes& patch)
{
    MemorySource a(original.data(), original.size()), b(modified.data(), modified.size());
    VectorTarget out;
    uint64_t written = 0;
    PatchStatus s = make_patch(a, b, options, out, written);
    if (s.ok()) {
        EXPECT_EQ(written, out.bytes.size());
    }
    patch = out.bytes;
    return s;
}

// `result` is overwritten even when applying fails. The tests rely on this: an empty `result`
// after an error proves that nothing was written, even if the same variable held an earlier image.
PatchStatus apply(const Bytes& patch, const Bytes& original, Bytes& result, ApplyOptions options = {})
{
    MemorySource p(patch.data(), patch.size()), a(original.data(), original.size());
    VectorTarget out;
    uint64_t written = 0;
    PatchStatus s = apply_patch(p, a, options, out, written);
    if (s.ok()) {
        EXPECT_EQ(written, out.bytes.size());
    }
    result = out.bytes;
    return s;
}

PatchInfo info_of(const Bytes& patch)
{
    MemorySource p(patch.data(), patch.size());
    PatchInfo info;
    PatchStatus s = read_patch_info(p, info);
    // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
    // one. After a failure the caller gets `info` as the read left it.
    EXPECT_TRUE(s.ok()) << s.text();
    return info;
}

MakeOptions as(PatchFormat format, bool undo = false, const std::string& description = "")
{
    MakeOptions o;
    o.format = format;
    o.undo = undo;
    o.description = description;
    return o;
}

// A BPS patch finished by hand: the three CRC-32s after the actions.
Bytes bps_closed(Bytes body, const Bytes& source, const Bytes& target)
{
    // The checksums are taken from the images passed in, whatever the actions in `body` really
    // make. A test can so close a malformed body correctly, or claim a result the actions do not
    // give.
    Bytes crcs = concat({le(crc32(source.data(), source.size()), 4), le(crc32(target.data(), target.size()), 4)});
    body.insert(body.end(), crcs.begin(), crcs.end());
    // The patch's own CRC-32 covers the body and the two checksums before it, so it can be taken
    // only once they are appended.
    Bytes own = le(crc32(body.data(), body.size()), 4);
    body.insert(body.end(), own.begin(), own.end());
    return body;
}

// 60 bytes: the magic, the encoding byte 2, the description padded with spaces or cut to 50, then
// four bytes of which the one at 57 flags a validation block and the one at 58 undo data. The
// validation flag stays 0, so records follow directly at offset 60.
Bytes ppf_header(bool undo, const std::string& description = "")
{
    std::string d = description;
    d.resize(50, ' ');
    return concat({text("PPF30"), {2}, text(d), {0, 0, uint8_t(undo ? 1 : 0), 0}});
}

TEST(PatchFormats, WordsAndEndingsNameTheirFormatIgnoringCase)
{
    struct {
        const char* word;
        bool known;
        PatchFormat format;
    } cases[] = {
        {"vcdiff", true, PatchFormat::vcdiff}, {"VCDIFF", true, PatchFormat::vcdiff},
        {"xdelta", true, PatchFormat::vcdiff}, {"Delta", true, PatchFormat::vcdiff},
        {"ppf", true, PatchFormat::ppf},       {"BPS", true, PatchFormat::bps},
        {"", false, PatchFormat::vcdiff},      {"zip", false, PatchFormat::vcdiff},
        {"vcdif", false, PatchFormat::vcdiff}, {"bpsx", false, PatchFormat::vcdiff},
    };
    // A word must match whole: "vcdif" and "bpsx" are refused. The format in the rows of unknown
    // words is only a filler and is not compared.
    for (const auto& c : cases) {
        PatchFormat format = PatchFormat::vcdiff;
        EXPECT_EQ(patch_format_named(c.word, format), c.known) << c.word;
        if (c.known) {
            EXPECT_EQ(format, c.format) << c.word;
        }
    }
    // The word of a format must be one the lookup accepts; the name checked below is display text
    // and differs from it.
    for (PatchFormat f : {PatchFormat::vcdiff, PatchFormat::ppf, PatchFormat::bps}) {
        PatchFormat back = PatchFormat::vcdiff;
        EXPECT_TRUE(patch_format_named(patch_format_word(f), back));
        EXPECT_EQ(back, f);
    }
    EXPECT_STREQ(patch_format_name(PatchFormat::ppf), "PPF 3.0");
}

TEST(Crc32, KnownValuesAndContinuation)
{
    Bytes digits = text("123456789");
    // The standard check value of CRC-32. The empty input gives 0, which is also the starting
    // value, so a continuation from 0 is the same as a fresh start.
    EXPECT_EQ(crc32(digits.data(), digits.size()), 0xCBF43926u);
    EXPECT_EQ(crc32(nullptr, 0), 0u);
    // Eight bytes a step and one at a time agree, across any split.
    Bytes data = random_bytes(1000, 7);
    uint32_t whole = crc32(data.data(), data.size());
    // 7, 8 and 9 lie around the eight-byte step, 0 leaves the first part empty and 999 leaves a
    // single byte for the second.
    for (size_t split : {0, 1, 7, 8, 9, 500, 999}) {
        uint32_t first = crc32(data.data(), split);
        EXPECT_EQ(crc32(data.data() + split, data.size() - split, first), whole) << split;
    }
    uint32_t bytewise = 0;
    for (uint8_t b : data)
        bytewise = crc32(&b, 1, bytewise);
    EXPECT_EQ(bytewise, whole);
}

// ---- Round trips

struct Pair {
    // The Bps test also picks its size limit by this name, so renaming "larger" or "from_nothing"
    // would hold those pairs to the limit for small changes.
    const char* name;
    Bytes original, modified;
};

// Works on its own copy, so the caller's image stays as it was. `at` must lie inside the image; it
// is not checked.
Bytes edited(Bytes b, size_t at, uint8_t value)
{
    b[at] = value;
    return b;
}

// Each pair keeps its size, which PPF requires, so that one list can serve both formats.
std::vector<Pair> same_size_pairs()
{
    Bytes image = random_bytes(200000, 1, 16);
    Bytes spread = image;
    // 67 single-byte edits, 3000 equal bytes apart. XOR with a nonzero value changes the byte
    // whatever it was.
    for (size_t i = 100; i < spread.size(); i += 3001)
        spread[i] ^= 0x5A;
    return {
        {"unchanged", image, image},
        {"first_byte", image, edited(image, 0, uint8_t(image[0] + 1))},
        {"last_byte", image, edited(image, image.size() - 1, uint8_t(image.back() + 1))},
        {"spread_edits", image, spread},
        {"whole_rewrite", image, random_bytes(image.size(), 2)},
        {"empty", {}, {}},
        {"one_byte", {7}, {8}},
    };
}

class BothFormats : public ::testing::TestWithParam<Pair> {};

TEST_P(BothFormats, ApplyGivesTheModifiedImage)
{
    const Pair& p = GetParam();
    // The undo option is passed for BPS as well, where it must not get in the way of the round
    // trip.
    for (PatchFormat format : {PatchFormat::ppf, PatchFormat::bps})
        for (bool undo : {false, true}) {
            Bytes patch, result;
            ASSERT_TRUE(make(p.original, p.modified, as(format, undo), patch).ok());
            PatchStatus s = apply(patch, p.original, result);
            ASSERT_TRUE(s.ok()) << s.text();
            EXPECT_EQ(result, p.modified) << int(format) << undo;
        }
}

INSTANTIATE_TEST_SUITE_P(Patch, BothFormats, ::testing::ValuesIn(same_size_pairs()));

std::vector<Pair> resized_pairs()
{
    Bytes image = random_bytes(150000, 3);
    Bytes grown = image;
    Bytes tail = random_bytes(5000, 4);
    grown.insert(grown.end(), tail.begin(), tail.end());
    Bytes shrunk(image.begin(), image.end() - 40000);
    // A file moved past the end, its old place taken by another's bytes.
    Bytes moved = image;
    // Bytes 20000 to 59999 go to the new end at 150000, and the next line puts bytes 100000 to
    // 139999 in their old place. Both are taken from the untouched `image`, so the original holds
    // all of the result, only at other offsets.
    moved.insert(moved.end(), image.begin() + 20000, image.begin() + 60000);
    std::copy(image.begin() + 100000, image.begin() + 140000, moved.begin() + 20000);
    // A stretch cleared to zeros, which the original does not hold.
    Bytes cleared = image;
    // 60000 zeros must fit the limit of 300 bytes for the whole patch, which takes a copy that
    // overlaps its own output instead of literal bytes.
    std::fill(cleared.begin() + 30000, cleared.begin() + 90000, uint8_t(0));
    Bytes inserted = image;
    // All that follows the 77 new bytes is shifted, so it cannot be read at the same offset and
    // has to be copied from 77 bytes earlier.
    inserted.insert(inserted.begin() + 1000, 77, uint8_t(0xEE));
    return {
        {"larger", image, grown},   {"smaller", image, shrunk},   {"moved_file", image, moved},
        {"inserted", image, inserted}, {"cleared", image, cleared}, {"from_nothing", {}, image},
        {"to_nothing", image, {}},
    };
}

class Bps : public ::testing::TestWithParam<Pair> {};

TEST_P(Bps, ResizedImagesRoundTripAndMovedBytesAreCopied)
{
    const Pair& p = GetParam();
    Bytes patch, result;
    ASSERT_TRUE(make(p.original, p.modified, as(PatchFormat::bps), patch).ok());
    PatchStatus s = apply(patch, p.original, result);
    ASSERT_TRUE(s.ok()) << s.text();
    EXPECT_EQ(result, p.modified);
    // Bytes found in the original cost a few bytes of actions, not themselves.
    size_t fresh = std::string(p.name) == "larger" ? 5000 : std::string(p.name) == "from_nothing" ? 150000 : 100;
    // The extra 200 bytes leave room for the header, the actions and the 12 bytes of checksums.
    // "larger" may thus take under 5200 bytes, "from_nothing" under 150200 and the others under
    // 300.
    EXPECT_LT(patch.size(), fresh + 200) << p.name;
}

INSTANTIATE_TEST_SUITE_P(Patch, Bps, ::testing::ValuesIn(resized_pairs()));

// A PPF header has no field for an image size, so the change is refused when the patch is made,
// and the message has to name formats that can hold it.
TEST(Ppf, ASizeChangeIsRefusedWithTheFormatsThatCarryIt)
{
    Bytes patch;
    PatchStatus s = make(Bytes(10, 1), Bytes(11, 1), as(PatchFormat::ppf), patch);
    EXPECT_EQ(s.error, PatchError::unsupported);
    EXPECT_NE(s.text().find("BPS or VCDIFF"), std::string::npos) << s.text();
}

TEST(Ppf, UndoDataRevertsThePatchedImage)
{
    Bytes image = random_bytes(50000, 5);
    Bytes modified = image;
    // Inverting a byte always changes it, so these are 52 real edits, the first at offset 0.
    for (size_t i = 0; i < modified.size(); i += 977)
        modified[i] = uint8_t(~modified[i]);
    Bytes patch, result, back;
    ASSERT_TRUE(make(image, modified, as(PatchFormat::ppf, true), patch).ok());
    ASSERT_TRUE(apply(patch, image, result).ok());
    ASSERT_EQ(result, modified);
    ApplyOptions revert;
    revert.revert = true;
    // For a revert the modified image takes the place of the source, and the undo bytes stored in
    // the patch are what gets written.
    PatchStatus s = apply(patch, modified, back, revert);
    ASSERT_TRUE(s.ok()) << s.text();
    EXPECT_EQ(back, image);
    // Reverting the original itself: it does not hold the patch's bytes.
    s = apply(patch, image, back, revert);
    EXPECT_EQ(s.error, PatchError::wrong_source);
    // `back` held the restored image a moment ago; that it is empty now shows the refusal came
    // before the first write.
    EXPECT_TRUE(back.empty());
    // Without undo data there is nothing to revert with.
    ASSERT_TRUE(make(image, modified, as(PatchFormat::ppf, false), patch).ok());
    EXPECT_EQ(apply(patch, modified, back, revert).error, PatchError::unsupported);
}

TEST(Ppf, TheValidationBlockRefusesAnotherImageUnlessForced)
{
    // The image has to reach past the validation block, which ends at 0x9320 + 1024; the 8-byte
    // image of a later test gets no block.
    Bytes image = random_bytes(0x9320 + 1024 + 100, 6);
    Bytes modified = edited(image, 5, 0);
    Bytes patch, result;
    ASSERT_TRUE(make(image, modified, as(PatchFormat::ppf), patch).ok());
    // The header's flag and the original's 1024 bytes at 0x9320.
    EXPECT_EQ(patch[57], 1);
    EXPECT_EQ(Bytes(patch.begin() + 60, patch.begin() + 60 + 1024),
              Bytes(image.begin() + 0x9320, image.begin() + 0x9320 + 1024));
    // Only the last byte of the block differs, so a comparison that stops short of 1024 bytes
    // would miss it.
    Bytes other = edited(image, 0x9320 + 1023, uint8_t(image[0x9320 + 1023] + 1));
    PatchStatus s = apply(patch, other, result);
    EXPECT_EQ(s.error, PatchError::wrong_source);
    EXPECT_NE(s.text().find("validation block"), std::string::npos) << s.text();
    EXPECT_TRUE(result.empty());
    ApplyOptions force;
    force.force = true;
    ASSERT_TRUE(apply(patch, other, result, force).ok());
    // Forcing skips the refusal but repairs nothing: the other image keeps its own differing byte
    // and only byte 5 is patched.
    EXPECT_EQ(result, edited(other, 5, 0));
}

// ---- Each field, by hand

TEST(Ppf, EachFieldOfAPatchOfOneRecord)
{
    Bytes original = text("abcdefgh"), modified = text("abXYefgh");
    // One record: the offset 2 in eight bytes, the length 2 in one, the new bytes "XY", then the
    // old bytes "cd" because the header flags undo data. The length counts the new bytes alone.
    Bytes expected = concat({ppf_header(true, "two bytes"), le(2, 8), {2}, text("XY"), text("cd")});
    Bytes patch, result;
    ASSERT_TRUE(make(original, modified, as(PatchFormat::ppf, true, "two bytes"), patch).ok());
    // Compared as hex so that a failure prints readable bytes.
    EXPECT_EQ(to_hex(patch), to_hex(expected));
    ASSERT_TRUE(apply(expected, original, result).ok());
    EXPECT_EQ(result, modified);
    PatchInfo info = info_of(expected);
    EXPECT_EQ(info.format, PatchFormat::ppf);
    EXPECT_EQ(info.description, "two bytes");
    EXPECT_TRUE(info.has_undo);
    EXPECT_FALSE(info.has_validation);
    // `windows` counts records in a PPF patch and actions in a BPS one.
    EXPECT_EQ(info.windows, 1u);
}

TEST(Ppf, RecordsOverlapInTheirOrderAndAFileIdClosesThePatch)
{
    // The second record overlaps the first, which starts after it: the
    // later record wins where both write.
    std::string diz = "Made by hand";
    // After the first record the image reads "abcdLMNh"; the second writes offsets 2 to 4 and
    // replaces the L, giving "abxyzMNh". The file id's length stands after its end tag, so it is
    // found from the end of the patch, and it must not be counted as a record.
    Bytes patch = concat({ppf_header(false), le(4, 8), {3}, text("LMN"), le(2, 8), {3}, text("xyz"),
                          text("@BEGIN_FILE_ID.DIZ"), text(diz), text("@END_FILE_ID.DIZ"), le(diz.size(), 2)});
    Bytes result;
    PatchStatus s = apply(patch, text("abcdefgh"), result);
    ASSERT_TRUE(s.ok()) << s.text();
    EXPECT_EQ(std::string(result.begin(), result.end()), "abxyzMNh");
    PatchInfo info = info_of(patch);
    EXPECT_EQ(info.file_id, diz);
    EXPECT_EQ(info.windows, 2u);
}

TEST(Ppf, APatchWhoseLastBytesLookLikeAFileIdEndsWithAnEmptyRecord)
{
    // The new bytes hold a FILE_ID.DIZ: the patch would end as one does.
    Bytes diz = concat({text("@BEGIN_FILE_ID.DIZ"), text("a seed"), text("@END_FILE_ID.DIZ"), {6, 0}});
    // No byte of the text is 0xFF, so all 100 bytes differ and form one record. Its data ends with
    // the text copied to the end of `modified`, and without undo data the patch would end there
    // too.
    Bytes original(100, 0xFF), modified(100, 0);
    std::copy(diz.begin(), diz.end(), modified.end() - diz.size());
    Bytes patch, result;
    ASSERT_TRUE(make(original, modified, as(PatchFormat::ppf), patch).ok());
    // Offset 0 in eight bytes and length 0 in one: a record that changes nothing but moves the
    // lookalike away from the end of the patch.
    EXPECT_EQ(to_hex(Bytes(patch.end() - 9, patch.end())), to_hex(Bytes(9, 0)));
    ASSERT_TRUE(apply(patch, original, result).ok());
    EXPECT_EQ(result, modified);
    EXPECT_TRUE(info_of(patch).file_id.empty());
}

TEST(Ppf, RecordsTakeInShortEqualStretchesAndStopAt255Bytes)
{
    // A new record costs nine bytes of offset and length. Taking in 3 equal bytes is cheaper than
    // that and taking in 19 is dearer; gaps between those two are not tested here. The cut at 255
    // comes from the length being a single byte.
    Bytes original(600, 0), modified(600, 0);
    modified[10] = modified[14] = 1;   // 3 equal bytes between: one record of 5
    modified[100] = modified[120] = 1; // 19 between: two records
    std::fill(modified.begin() + 300, modified.end(), uint8_t(2)); // 300 bytes: 255 + 45
    Bytes patch;
    ASSERT_TRUE(make(original, modified, as(PatchFormat::ppf), patch).ok());
    Bytes expected = concat({ppf_header(false), le(10, 8), {5}, {1, 0, 0, 0, 1}, le(100, 8), {1}, {1}, le(120, 8),
                             {1}, {1}, le(300, 8), {255}, Bytes(255, 2), le(555, 8), {45}, Bytes(45, 2)});
    EXPECT_EQ(to_hex(patch), to_hex(expected));
}

TEST(Bps, EachFieldAndEachAction)
{
    // "abcdefgh" -> "abcXYZghabcabcab": SourceRead 3, TargetRead "XYZ",
    // SourceCopy 2 from offset 6 (+6), TargetCopy 3 from the result's offset
    // 0 (+0), then TargetCopy 5 from 8 (+5 from the first copy's end), which
    // overlaps its own output.
    Bytes source = text("abcdefgh"), target = text("abcXYZghabcabcab");
    // The high bit marks the last byte of a number, so the header reads 8, 16 and 4: source size,
    // target size and metadata size. An action keeps its kind in the low two bits and its length
    // less one above them. A copy's offset keeps its sign in the lowest bit, so +6 is 12, or 0x8C,
    // and +5 is 10, or 0x8A.
    Bytes body = concat({text("BPS1"), {0x88, 0x90, 0x84}, text("meta"),
                         {0x88},                 // (3-1)<<2 | SourceRead
                         {0x89}, text("XYZ"),    // (3-1)<<2 | TargetRead
                         {0x86, 0x8C},           // (2-1)<<2 | SourceCopy, +6
                         {0x8B, 0x80},           // (3-1)<<2 | TargetCopy, +0: "abc"
                         {0x93, 0x8A}});         // (5-1)<<2 | TargetCopy, +5: "abcab"
    Bytes patch = bps_closed(body, source, target);
    Bytes result;
    PatchStatus s = apply(patch, source, result);
    ASSERT_TRUE(s.ok()) << s.text();
    // The last copy starts at 8 while the result has 11 bytes: it reads "abc" and then the first
    // two bytes it has just written. It must go byte by byte in ascending order, since a block
    // copy could read bytes that are not there yet.
    EXPECT_EQ(std::string(result.begin(), result.end()), "abcXYZghabcabcab");
    PatchInfo info = info_of(patch);
    EXPECT_EQ(info.format, PatchFormat::bps);
    EXPECT_EQ(info.source_size, 8u);
    EXPECT_EQ(info.target_size, 16u);
    EXPECT_EQ(info.description, "meta");
    EXPECT_EQ(info.source_crc, crc32(source.data(), source.size()));
    EXPECT_EQ(info.target_crc, crc32(target.data(), target.size()));
    EXPECT_EQ(info.windows, 5u);
}

TEST(Bps, NumbersCountOneMoreForEachByteAfterTheFirst)
{
    // Sizes 127, 128 and 16511 in the header: 0xFF; 0x00 0x80; 0x7F 0xFF.
    Bytes patch;
    // 127 is the largest number that fits one byte and 16511 the largest that fits two, as 127 +
    // (127 + 1) * 128. Each further byte counts from one, so no number has two spellings.
    ASSERT_TRUE(make(Bytes(127, 0), Bytes(128, 0), as(PatchFormat::bps, false, std::string(16511, 'm')), patch).ok());
    EXPECT_EQ(to_hex(Bytes(patch.begin(), patch.begin() + 9)),
              to_hex(concat({text("BPS1"), {0xFF, 0x00, 0x80, 0x7F, 0xFF}})));
    // The same image: one SourceRead of it all, then the CRC-32s.
    Bytes image = random_bytes(1000, 9);
    // The patch is 23 bytes: 4 of magic, 5 of header with 0x80 for the empty metadata, 2 for the
    // action and 12 of checksums.
    ASSERT_TRUE(make(image, image, as(PatchFormat::bps), patch).ok());
    // 1000 = 0x68 + (6 + 1) * 128; (1000 - 1) << 2 = 3996 = 0x1C + (30 + 1) * 128.
    Bytes expected = bps_closed(concat({text("BPS1"), {0x68, 0x86, 0x68, 0x86, 0x80}, {0x1C, 0x9E}}), image, image);
    EXPECT_EQ(to_hex(patch), to_hex(expected));
}

// ---- Hostile patches

struct Hostile {
    const char* name;
    Bytes patch;
    Bytes original;
    PatchError error;
    const char* says; // in the message
    // Set where the error must come even though the user asked to go on.
    bool force = false;
};

// The bodies of the malformed BPS cases are closed with a valid checksum of their own; otherwise
// that check would answer first and the fault inside would not be reached.
std::vector<Hostile> hostile_cases()
{
    Bytes src = text("abcdefgh");
    Bytes good = bps_closed(concat({text("BPS1"), {0x88, 0x88, 0x80}, {0x9C}}), src, src); // SourceRead 8
    Bytes bad_crc = good;
    // The last byte belongs to the patch's own CRC-32, so only that check can fail. Forcing does
    // not waive it.
    bad_crc.back() ^= 1;
    // The patch is intact and fits its source, but it promises the checksum of another text, so
    // the mismatch shows only once the result has been made.
    Bytes wrong_target = bps_closed(concat({text("BPS1"), {0x88, 0x88, 0x80}, {0x9C}}), src, text("abcdefgX"));
    Bytes header = ppf_header(false);
    // The record ends at 9, one past the 8-byte image. The truncated case reuses it with an
    // 11-byte original, where the range is fine and only the missing last byte is left to report.
    Bytes ppf_record = concat({ppf_header(false), le(6, 8), {3}, text("XYZ")});
    // The PPF offset 2^64 - 2 plus 3 wraps to 1, which would look in range if the sum were
    // compared. In the BPS cases 0x9C is a SourceRead of 8, 0xA0 one of 9 and 0x8C one of 4. After
    // 0x80 has made one byte, 0x83 0x82 copies from offset 1, the first not yet written. 0x82 0x83
    // moves the source offset to -1. 0x9D announces 8 new bytes where only "ab" stands before the
    // checksums.
    return {
        {"empty", {}, src, PatchError::not_a_patch, "not a patch"},
        {"unknown_magic", text("HELLO WORLD"), src, PatchError::not_a_patch, "not a patch"},
        {"ppf_truncated_header", Bytes(header.begin(), header.begin() + 30), src,
         PatchError::truncated_patch, "60 bytes"},
        {"ppf_version_2", concat({text("PPF20"), Bytes(100, 0)}), src, PatchError::unsupported, "PPF 2.0"},
        {"ppf_bad_encoding", concat({text("PPF30"), {1}, Bytes(54, 0)}), src, PatchError::bad_patch, "encoding 1"},
        {"ppf_record_past_the_end", ppf_record, src, PatchError::bad_patch, "past the end of the 8-byte image"},
        {"ppf_offset_overflows", concat({ppf_header(false), le(UINT64_MAX - 1, 8), {3}, text("XYZ")}), src,
         PatchError::bad_patch, "past the end"},
        {"ppf_truncated_record", Bytes(ppf_record.begin(), ppf_record.end() - 1), text("abcdefghijk"),
         PatchError::truncated_patch, "record 1's bytes"},
        {"ppf_truncated_offset", concat({ppf_header(false), le(1, 5)}), src, PatchError::truncated_patch,
         "offset and length"},
        {"ppf_bad_undo_data", concat({ppf_header(true), le(1, 8), {2}, text("XY"), text("zz")}), src,
         PatchError::wrong_source, "old bytes at offset 1"},
        {"bps_truncated", Bytes(good.begin(), good.begin() + 10), src, PatchError::truncated_patch, "at least"},
        {"bps_bad_patch_crc", bad_crc, src, PatchError::bad_patch_checksum, "CRC-32"},
        {"bps_bad_patch_crc_forced", bad_crc, src, PatchError::bad_patch_checksum, "CRC-32", true},
        {"bps_wrong_source", good, text("abcdefgX"), PatchError::wrong_source, "the original's CRC-32"},
        {"bps_wrong_source_size", good, text("abcdefghi"), PatchError::wrong_source, "9 bytes"},
        {"bps_forced_read_past_a_short_original", good, text("abc"), PatchError::wrong_source,
         "this 3-byte original", true},
        {"bps_source_read_past_the_end", bps_closed(concat({text("BPS1"), {0x88, 0x89, 0x80}, {0xA0}}), src, src), src,
         PatchError::bad_patch, "past the end of the 8-byte original"},
        {"bps_writes_past_the_result", bps_closed(concat({text("BPS1"), {0x88, 0x84, 0x80}, {0x9C}}), src, src), src,
         PatchError::bad_patch, "past the end of the 4-byte result"},
        {"bps_target_copy_ahead", bps_closed(concat({text("BPS1"), {0x88, 0x88, 0x80}, {0x80}, {0x83, 0x82}}), src, src),
         src, PatchError::bad_patch, "copies from offset 1 of the result, which has 1 bytes"},
        {"bps_source_copy_before_start", bps_closed(concat({text("BPS1"), {0x88, 0x88, 0x80}, {0x82, 0x83}}), src, src),
         src, PatchError::bad_patch, "out of range"},
        {"bps_number_overflows", bps_closed(concat({text("BPS1"), Bytes(10, 0x7F), {0x80}}), src, src), src,
         PatchError::bad_patch, "overflows 64 bits"},
        {"bps_too_few_actions", bps_closed(concat({text("BPS1"), {0x88, 0x88, 0x80}, {0x8C}}), src, src), src,
         PatchError::bad_patch, "make 4 bytes, the header says 8"},
        {"bps_metadata_past_the_end", bps_closed(concat({text("BPS1"), {0x88, 0x88, 0xFF}}), src, src), src,
         PatchError::truncated_patch, "metadata has 127 bytes"},
        {"bps_target_read_past_the_end", bps_closed(concat({text("BPS1"), {0x88, 0x88, 0x80}, {0x9D}, text("ab")}), src,
                                                src),
         src, PatchError::truncated_patch, "8 new bytes"},
        {"bps_wrong_result", wrong_target, src, PatchError::wrong_result, "the result's CRC-32"},
    };
}

class HostilePatch : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostilePatch, GivesAClearError)
{
    const Hostile& c = GetParam();
    Bytes result;
    ApplyOptions options;
    options.force = c.force;
    PatchStatus s = apply(c.patch, c.original, result, options);
    EXPECT_EQ(s.error, c.error) << s.text();
    // Only this part of the message is fixed; the wording around it may change.
    EXPECT_NE(s.text().find(c.says), std::string::npos) << s.text();
    // Everything but the result's own checksum is checked before a write.
    if (c.error != PatchError::wrong_result) {
        EXPECT_TRUE(result.empty());
    }
    // info reads the same structure (the sizes of the original aside).
    MemorySource p(c.patch.data(), c.patch.size());
    PatchInfo info;
    PatchStatus read = read_patch_info(p, info);
    // Other errors are left open, since reading the info is given no original and so cannot
    // report, for instance, a wrong source.
    if (c.error == PatchError::not_a_patch || c.error == PatchError::truncated_patch) {
        EXPECT_EQ(read.error, c.error) << read.text();
    }
}

INSTANTIATE_TEST_SUITE_P(Patch, HostilePatch, ::testing::ValuesIn(hostile_cases()));

TEST(Patch, ABpsPatchIsNotRevertedAndFormatsAreToldByTheirStart)
{
    Bytes patch, result;
    ASSERT_TRUE(make(text("ab"), text("ac"), as(PatchFormat::bps), patch).ok());
    ApplyOptions revert;
    revert.revert = true;
    // The image passed is the right one to revert, so the refusal is about the format: the patch
    // holds no old bytes to put back.
    EXPECT_EQ(apply(patch, text("ac"), result, revert).error, PatchError::unsupported);
    // Telling the format is separate from supporting the version: "PPF10" counts as PPF here,
    // while the hostile cases show version 2 being refused when applied. "BPS" lacks the fourth
    // byte of its magic and stays unknown.
    struct {
        Bytes start;
        bool known;
        PatchFormat format;
    } starts[] = {{text("BPS1"), true, PatchFormat::bps},
                  {text("PPF30"), true, PatchFormat::ppf},
                  {text("PPF10"), true, PatchFormat::ppf},
                  {{0xD6, 0xC3, 0xC4, 0x00}, true, PatchFormat::vcdiff},
                  {text("BPS"), false, PatchFormat::bps},
                  {text("UPS1"), false, PatchFormat::bps}};
    for (const auto& s : starts) {
        MemorySource source(s.start.data(), s.start.size());
        PatchFormat format = PatchFormat::vcdiff;
        EXPECT_EQ(detect_patch_format(source, format), s.known) << to_hex(s.start);
        if (s.known) {
            EXPECT_EQ(format, s.format) << to_hex(s.start);
        }
    }
}

} // namespace
