// The disc library on images the tests build: sectors and their check data
// against an oracle written from the code's definition (not from the
// library's tables), .cue sheets, the file system with its CD-XA records,
// and hostile images that must give errors or warnings, never a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "disc/velpack_disc.h"
#include "disc_builder.h"
#include "support.h"

namespace {

using namespace velpack;

// ---- The oracle: the EDC by polynomial division, bit by bit, and the ECC's
// syndromes by multiplication in GF(2^8), from the code's definition.

uint32_t edc_bit_by_bit(const uint8_t* data, size_t length)
{
    // x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1, bits taken lowest first.
    const uint64_t generator = (1ull << 32) | (1ull << 31) | (1ull << 16) | (1ull << 15) |
                               (1ull << 4) | (1ull << 3) | (1ull << 1) | 1ull;
    uint64_t remainder = 0; // bit i is the coefficient of x^(31-i)... kept reflected
    for (size_t i = 0; i < length; ++i)
        for (int bit = 0; bit < 8; ++bit) {
            // Each byte goes in lowest bit first, the order in which the code takes a sector's
            // bits. XORing the bit into the top of the register, rather than shifting it in at the
            // bottom, saves feeding 32 zero bits after the data.
            uint64_t in = (data[i] >> bit) & 1;
            uint64_t top = ((remainder >> 31) & 1) ^ in;
            // The register starts at zero and changes only once a set bit arrives, so a run of
            // zero bytes has an EDC of zero.
            remainder = (remainder << 1) & 0xFFFFFFFFull;
            if (top)
                remainder ^= generator & 0xFFFFFFFFull;
        }
    // The register holds the remainder with x^31 first; the sector stores
    // it with x^31 in the lowest bit.
    uint32_t reflected = 0;
    // Turns the register end for end: bit 31 lands in bit 0 and bit 0 in bit 31, which gives the
    // value that stored_le32 reads back from a sector.
    for (int i = 0; i < 32; ++i)
        if (remainder >> i & 1)
            reflected |= 1u << (31 - i);
    return reflected;
}

// Multiplies without carries first, which gives up to 15 bits, then takes the field polynomial
// 0x11D out from the top bit down. For 0x80 times 2 the product is 0x100; bit 8 is set, so 0x11D
// is XORed in and 0x1D is left.
uint8_t gf_multiply(uint8_t a, uint8_t b)
{
    unsigned product = 0;
    for (int i = 0; i < 8; ++i)
        if (b >> i & 1)
            product ^= unsigned(a) << i;
    // Goes downwards because each XOR clears the bit at i but may set lower ones, which the later
    // rounds still have to see.
    for (int i = 15; i >= 8; --i)
        if (product >> i & 1)
            product ^= 0x11Du << (i - 8);
    return uint8_t(product);
}

// Powers of the field's generator 2: gf_power(0) is 1, gf_power(7) is 0x80 and gf_power(8) has
// wrapped round to 0x1D. Slow, but it shares no table with the library.
uint8_t gf_power(unsigned n)
{
    uint8_t r = 1;
    for (unsigned i = 0; i < n; ++i)
        r = gf_multiply(r, 2);
    return r;
}

// Both syndromes of a vector of `n` symbols: sum v_i and sum v_i a^(n-1-i).
bool syndromes_zero(const std::vector<uint8_t>& v)
{
    uint8_t s0 = 0, s1 = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        // The plain sum alone would miss two equal errors, which cancel each other. The second sum
        // weights every position differently, from a^(n-1) for the first symbol down to 1 for the
        // last, so swapped or paired errors show there.
        s0 ^= v[i];
        s1 ^= gf_multiply(v[i], gf_power(unsigned(v.size() - 1 - i)));
    }
    return s0 == 0 && s1 == 0;
}

// Every P column and Q diagonal of a Mode 1 or Form 1 sector, its header
// zeroed for Mode 2, as words of two bytes in 1170 words from byte 12.
bool ecc_right(const Bytes& raw)
{
    // A copy, so that clearing the header below leaves the caller's sector as it was. It starts
    // after the 12 sync bytes, which the ECC does not cover, and holds 2340 bytes: the 1170 words.
    Bytes s(raw.begin() + 12, raw.end());
    // Byte 15 of the raw sector is the mode; after the cut the four header bytes are s[0] to s[3].
    // Mode 1 keeps them, since its parity covers the address.
    if (raw[15] == 2)
        std::fill(s.begin(), s.begin() + 4, 0);
    auto byte_of_word = [&](size_t word, int half) { return s[2 * word + half]; };
    // The low and the high bytes of the words form separate code words, so each column and each
    // diagonal is checked twice, once for each half.
    for (int half = 0; half < 2; ++half) {
        for (size_t n = 0; n < 43; ++n) { // P: 43 word columns of 26 words
            std::vector<uint8_t> v;
            // Rows 0 to 23 are header and data and rows 24 and 25 the P parity, which therefore
            // starts at word 1032, byte 12 + 2064 = 2076 of the sector.
            for (size_t k = 0; k < 26; ++k)
                v.push_back(byte_of_word(43 * k + n, half));
            if (!syndromes_zero(v))
                return false;
        }
        for (size_t m = 0; m < 26; ++m) { // Q: 26 word diagonals of 45 words
            std::vector<uint8_t> v;
            // A diagonal moves one row down and one column right at each step, 44 words, and wraps
            // at the 1118 words of the P block. For m = 0 it takes words 0, 44, 88 and so on to
            // 1100, then 1144 - 1118 = 26. The P parity lies inside that block, so Q covers it
            // too.
            for (size_t k = 0; k < 43; ++k)
                v.push_back(byte_of_word((44 * k + 43 * m) % 1118, half));
            // The two Q parity words of diagonal m lie 26 words apart behind the P block. They
            // come last because their place in the vector sets their weight in the second
            // syndrome.
            v.push_back(byte_of_word(1118 + m, half));
            v.push_back(byte_of_word(1144 + m, half));
            if (!syndromes_zero(v))
                return false;
        }
    }
    return true;
}

// Reads four bytes, lowest first. Each is widened before its shift, since a plain int could
// overflow when the top byte moves up by 24. The caller must leave four bytes from `at`.
uint32_t stored_le32(const Bytes& raw, size_t at)
{
    return uint32_t(raw[at]) | uint32_t(raw[at + 1]) << 8 | uint32_t(raw[at + 2]) << 16 |
           uint32_t(raw[at + 3]) << 24;
}

Bytes mode1_sector(uint32_t lba, const Bytes& data)
{
    // raw_sector is used only for the sync and the address here; its mode byte, sub-header, data
    // and check bytes are all replaced below.
    Bytes raw = raw_sector(lba, Bytes(), 0, 0);
    raw[15] = 1;
    std::fill(raw.begin() + 16, raw.end(), 0);
    std::copy(data.begin(), data.end(), raw.begin() + 16);
    // Must come last: a Mode 1 EDC covers bytes 0 to 2063, so the mode byte and the data have to
    // be in place before it is worked out.
    write_sector_check(raw.data());
    return raw;
}

std::unique_ptr<DiscImage> open_bytes(const Bytes& bytes)
{
    OpenedDisc opened = open_disc(memory(bytes));
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot stand
    // in a function that returns one. A failed open is reported here and the caller gets whatever
    // pointer came back.
    EXPECT_EQ(opened.error, DiscError::none) << disc_error_message(opened.error);
    return std::move(opened.disc);
}

// Builds by hand the Sector that check_sector takes, so that check data can be tested without an
// image around it. `raw` must hold a full RAW_SECTOR_SIZE bytes.
Sector sector_of(const Bytes& raw, uint32_t lba)
{
    Sector s;
    s.lba = lba;
    std::memcpy(s.raw, raw.data(), RAW_SECTOR_SIZE);
    // The mode has to be looked at first: byte 18 is the submode only in Mode 2, while in Mode 1
    // it is already user data and its form bit means nothing.
    s.kind = raw[15] == 1 ? SectorKind::mode1
             : (raw[18] & SUBMODE_FORM2) ? SectorKind::mode2_form2 : SectorKind::mode2_form1;
    return s;
}

TEST(SectorCheckData, MatchesTheCodeForEveryForm)
{
    // The addresses reach different parts of the header: with the 150 sectors before LBA 0, 16
    // becomes 00:02:16, 4499 the last frame of a second, 01:01:74, and 333000 becomes 74:02:00.
    for (uint32_t lba : {0u, 16u, 4499u, 333000u}) {
        Bytes data = random_bytes(FORM2_DATA_SIZE, lba + 1);
        Bytes form1 = raw_sector(lba, Bytes(data.begin(), data.begin() + 2048), SUBMODE_DATA, 1);
        // The Form 1 EDC covers the 8 sub-header bytes and 2048 data bytes from byte 16, so it is
        // stored at 16 + 2056 = 2072.
        EXPECT_EQ(stored_le32(form1, 2072), edc_bit_by_bit(form1.data() + 16, 2056)) << lba;
        EXPECT_TRUE(ecc_right(form1)) << lba;
        Bytes form2 = raw_sector(lba, data, SUBMODE_FORM2 | SUBMODE_DATA, 1);
        // Form 2 has 8 + 2324 = 2332 covered bytes, which puts its EDC at 2348, the last four
        // bytes of the sector. It has no parity, so ecc_right is not asked.
        EXPECT_EQ(stored_le32(form2, 2348), edc_bit_by_bit(form2.data() + 16, 2332)) << lba;
        Bytes mode1 = mode1_sector(lba, Bytes(data.begin(), data.begin() + 2048));
        // Mode 1 covers the sync and header as well: 12 + 4 + 2048 = 2064 bytes from the very
        // start.
        EXPECT_EQ(stored_le32(mode1, 2064), edc_bit_by_bit(mode1.data(), 2064)) << lba;
        EXPECT_TRUE(ecc_right(mode1)) << lba;
        for (const Bytes* raw : {&form1, &form2, &mode1})
            EXPECT_EQ(check_sector(sector_of(*raw, lba)), SectorState::valid) << lba;
    }
    // A Form 1 sector's parity does not depend on its address.
    Bytes a = raw_sector(100, Bytes(2048, 7), SUBMODE_DATA, 0);
    // Everything but the address is the same in both sectors. Byte 2076 is where the P parity
    // begins, so the comparison takes in all of P and Q.
    Bytes b = raw_sector(200, Bytes(2048, 7), SUBMODE_DATA, 0);
    EXPECT_TRUE(std::equal(a.begin() + 2076, a.end(), b.begin() + 2076));
}

TEST(SectorCheckData, ClassesDamageAndSectorsMasteredWithoutIt)
{
    const uint32_t lba = 1234;
    Bytes form1 = raw_sector(lba, random_bytes(2048, 5), SUBMODE_DATA, 0);
    Bytes form2 = raw_sector(lba, random_bytes(2324, 6), SUBMODE_FORM2, 0);
    struct Case {
        const char* name;
        Bytes raw;
        size_t flip;          // a byte to change, or 0 for none
        size_t zero_from;     // zero from here to the end, or 0
        SectorState expected;
    };
    // The offsets follow the sector's layout: in Form 1 the EDC is at 2072 to 2075, P at 2076 to
    // 2247 and Q at 2248 to 2351. A parity flip leaves the EDC right, so those two cases show that
    // the ECC is compared too. Byte 14 lies before the 16 at which a Form 2 EDC starts, so nothing
    // covers it.
    const Case cases[] = {
        {"form 1 data", form1, 100, 0, SectorState::bad},
        {"form 1 EDC", form1, 2073, 0, SectorState::bad},
        {"form 1 P parity", form1, 2080, 0, SectorState::bad},
        {"form 1 Q parity", form1, 2300, 0, SectorState::bad},
        {"form 1 sub-header", form1, 17, 0, SectorState::bad},
        {"form 1 mastered without EDC and ECC", form1, 0, 2072, SectorState::zero_edc},
        {"form 2 data", form2, 2000, 0, SectorState::bad},
        {"form 2 mastered without EDC", form2, 0, 2348, SectorState::zero_edc},
        {"form 2 header is not covered", form2, 14, 0, SectorState::valid},
    };
    for (const Case& c : cases) {
        Bytes raw = c.raw;
        // XOR with a set bit changes the byte whatever random value it held, so no case depends on
        // the seed.
        if (c.flip)
            raw[c.flip] ^= 0x10;
        if (c.zero_from)
            std::fill(raw.begin() + c.zero_from, raw.end(), 0);
        EXPECT_EQ(check_sector(sector_of(raw, lba)), c.expected) << c.name;
    }
}

TEST(SectorCheckData, RewritingKeepsAZeroEdcWhereAsked)
{
    Bytes form2 = raw_sector(9, Bytes(2324, 3), SUBMODE_FORM2, 0);
    // The EDC is zeroed and a data byte changed before the first call, so a zero afterwards can
    // only mean that it was kept; the second call, without the flag, has to work out a new one.
    std::fill(form2.begin() + 2348, form2.end(), 0);
    form2[100] = 4;
    write_sector_check(form2.data(), true);
    EXPECT_EQ(stored_le32(form2, 2348), 0u);
    write_sector_check(form2.data());
    EXPECT_EQ(check_sector(sector_of(form2, 9)), SectorState::valid);
}

// ---- Images

TestDisc small_disc()
{
    // The sizes are chosen for their edges: a short file, an empty one, one of exactly a sector,
    // and one of 3 MiB. That last takes 1536 sectors, which makes the image long enough for the
    // check test to damage LBA 1500.
    TestDisc d;
    d.files.push_back({"/SYSTEM.CNF", {'B', 'O', 'O', 'T', '\n'}});
    d.files.push_back({"/EMPTY.DAT", {}});
    d.files.push_back({"/DATA/EXACT.BIN", random_bytes(2048, 1)});
    d.files.push_back({"/DATA/LARGE.BIN", random_bytes(3 << 20, 2)});
    d.files.push_back({"/DATA/Mixed.Txt", random_bytes(5000, 3)});
    // Form 2 data must come in whole sectors of FORM2_DATA_SIZE bytes. The last two values are the
    // form and the XA file number that the directory record should give back.
    d.files.push_back({"/MOVIE/INTRO.STR", random_bytes(FORM2_DATA_SIZE * 5, 4), FileForm::form2, 1});
    d.files.push_back({"/MOVIE/VOICE.XA", random_bytes(FORM2_DATA_SIZE * 3, 5), FileForm::interleaved, 2});
    d.empty_directories.push_back("/NOTHING");
    // A record is 33 fixed bytes and its name, so \"FILE100.BIN;1\" takes at least 46 and sixty of
    // them at least 2760, more than 2048. The directory therefore goes on into another sector.
    for (int i = 0; i < 60; ++i) // more records than one sector holds
        d.files.push_back({"/MANY/FILE" + std::to_string(100 + i) + ".BIN",
                           random_bytes(10 + i, uint32_t(i + 10))});
    return d;
}

TEST(DiscImages, OpenIsoAndRawTellingThemApart)
{
    BuiltDisc built = build_disc(small_disc());
    Bytes iso = as_iso(built), raw = as_raw(built);
    auto iso_disc = open_bytes(iso);
    auto raw_disc = open_bytes(raw);
    ASSERT_TRUE(iso_disc && raw_disc);
    EXPECT_FALSE(iso_disc->raw());
    EXPECT_TRUE(raw_disc->raw());
    EXPECT_EQ(iso_disc->sector_count(), built.sectors.size());
    EXPECT_EQ(raw_disc->sector_count(), built.sectors.size());
    EXPECT_EQ(raw_disc->tracks()[0].mode, TrackMode::mode2_2352);

    Sector s;
    ASSERT_EQ(raw_disc->read_sector(16, s), DiscError::none);
    EXPECT_EQ(s.kind, SectorKind::mode2_form1);
    EXPECT_EQ(std::memcmp(s.data(), built.sectors[16].data(), 2048), 0);
    // Sectors count from 0, so the count itself is the first address past the end.
    EXPECT_EQ(raw_disc->read_sector(uint32_t(built.sectors.size()), s), DiscError::sector_out_of_range);

    struct Bad {
        const char* name;
        Bytes bytes;
        DiscError error;
    };
    // A cut image that still starts like a disc is reported as truncated, while one with nothing
    // to recognise is no disc image at all. Ten sectors of an .iso belong to the second kind,
    // since the volume descriptor is at sector 16.
    const Bad bad[] = {
        {"empty", {}, DiscError::not_a_disc_image},
        {"random", random_bytes(2352 * 40, 9), DiscError::not_a_disc_image},
        {"raw cut short", Bytes(raw.begin(), raw.end() - 100), DiscError::truncated_image},
        {"iso cut short", Bytes(iso.begin(), iso.end() - 100), DiscError::truncated_image},
        {"iso cut before its volume", Bytes(iso.begin(), iso.begin() + 2048 * 10), DiscError::not_a_disc_image},
    };
    for (const Bad& b : bad)
        EXPECT_EQ(open_disc(memory(b.bytes)).error, b.error) << b.name;
}

TEST(DiscImages, SectorWhoseHeaderNamesAnotherAddressIsRefused)
{
    BuiltDisc built = build_disc(small_disc());
    Bytes raw = as_raw(built);
    // Byte 14 is the frame in BCD. LBA 20 is 00:02:20, so 0x20 becomes 0x21.
    raw[20 * RAW_SECTOR_SIZE + 14] ^= 0x01; // sector 20 says it is 21
    raw[21 * RAW_SECTOR_SIZE + 5] = 0;      // sector 21 lost its sync
    auto disc = open_bytes(raw);
    Sector s;
    EXPECT_EQ(disc->read_sector(20, s), DiscError::bad_sector_header);
    EXPECT_EQ(disc->read_sector(21, s), DiscError::bad_sector_header);
    // The next sector still reads, so one bad header does not spoil those after it.
    EXPECT_EQ(disc->read_sector(22, s), DiscError::none);
}

TEST(DiscCheck, CountsEverySectorOnAnyNumberOfThreads)
{
    BuiltDisc built = build_disc(small_disc());
    // These four sectors must be counted as zero_edc, apart from the bad ones.
    Bytes raw = as_raw(built, {12, 13, 14, 15}); // as some protections need them
    // Damaged in the order 1500, 900, while the list is expected in ascending order. Both bytes
    // lie in the sectors' user data.
    raw.at(1500 * RAW_SECTOR_SIZE + 648) ^= 1;
    raw.at(900 * RAW_SECTOR_SIZE + 600) ^= 0x80;
    auto disc = open_bytes(raw);
    DiscCheck one = check_disc(*disc, 1);
    EXPECT_EQ(one.error, DiscError::none);
    EXPECT_EQ(one.zero_edc, 4u);
    EXPECT_EQ(one.bad_lbas, (std::vector<uint32_t>{900, 1500}));
    // Each sector falls into exactly one class, so the four counts add up to the whole disc.
    EXPECT_EQ(one.valid + one.zero_edc + one.bad + one.unchecked, built.sectors.size());
    // With seven threads the work is split differently, yet the counts and the order of the list
    // must come out the same.
    DiscCheck many = check_disc(*disc, 7);
    EXPECT_EQ(many.valid, one.valid);
    EXPECT_EQ(many.bad_lbas, one.bad_lbas);
    // An .iso carries no check data.
    DiscCheck iso = check_disc(*open_bytes(as_iso(built)), 2);
    EXPECT_EQ(iso.unchecked, built.sectors.size());
}

// ---- The file system

TEST(FileSystemOnDisc, ListsEveryRecordWithItsXaAttributes)
{
    TestDisc layout = small_disc();
    BuiltDisc built = build_disc(layout);
    // Both views must give the same listing: the form and file number are in the XA part of the
    // directory records, which an .iso keeps, and not only in the sub-headers, which it loses.
    for (bool raw : {false, true}) {
        Bytes image = raw ? as_raw(built) : as_iso(built);
        auto disc = open_bytes(image);
        FileSystem fs = read_file_system(*disc);
        ASSERT_EQ(fs.error, DiscError::none) << fs.detail;
        EXPECT_TRUE(fs.warnings.empty());
        EXPECT_EQ(fs.volume.volume_id, "TESTDISC");
        EXPECT_EQ(fs.volume.volume_space, built.sectors.size());
        for (const TestFile& f : layout.files) {
            FoundEntry found = find_entry(fs, f.path);
            ASSERT_NE(found.entry, nullptr) << f.path;
            const DiscEntry& e = *found.entry;
            EXPECT_EQ(e.path, f.path);
            EXPECT_EQ(e.lba, built.lba_of[f.path]) << f.path;
            EXPECT_EQ(e.form, f.form) << f.path;
            EXPECT_EQ(e.file_number, f.file_number) << f.path;
            EXPECT_TRUE(e.has_xa);
            // Only Form 1 files are compared by content here, as the others cannot be read from an
            // .iso.
            if (f.form == FileForm::form1) {
                EXPECT_EQ(e.size, f.data.size());
                FileBytes bytes = read_entry(*disc, e, 64 << 20);
                ASSERT_EQ(bytes.error, DiscError::none) << f.path;
                EXPECT_EQ(bytes.bytes, f.data) << f.path;
            }
        }
        const DiscEntry* dir = find_entry(fs, "/NOTHING").entry;
        ASSERT_NE(dir, nullptr);
        EXPECT_EQ(dir->form, FileForm::directory);
        EXPECT_EQ(read_entry(*disc, *dir, 1 << 20).error, DiscError::not_a_file);
        // The four are directories. The root has no entry of its own.
        EXPECT_EQ(fs.entries.size(), layout.files.size() + 4); // DATA, MOVIE, NOTHING, MANY
    }
}

TEST(FileSystemOnDisc, Form2FilesComeOutAsWholeSectorsFromARawImageOnly)
{
    TestDisc layout = small_disc();
    BuiltDisc built = build_disc(layout);
    Bytes raw = as_raw(built);
    auto disc = open_bytes(raw);
    FileSystem fs = read_file_system(*disc);
    // Asked without the leading slash and with a version, which find_entry has to accept as the
    // same path.
    const DiscEntry* movie = find_entry(fs, "MOVIE/INTRO.STR;1").entry;
    ASSERT_NE(movie, nullptr);
    FileBytes bytes = read_entry(*disc, *movie, 64 << 20);
    ASSERT_EQ(bytes.error, DiscError::none);
    ASSERT_EQ(bytes.bytes.size(), 5 * XA_SECTOR_SIZE);
    EXPECT_EQ(extracted_size(*movie), bytes.bytes.size());
    for (uint32_t i = 0; i < 5; ++i) {
        // An extracted sector starts at raw byte 16, so it keeps the sub-header in front of the
        // data.
        const uint8_t* sector = raw.data() + (movie->lba + i) * RAW_SECTOR_SIZE + 16;
        EXPECT_TRUE(std::equal(sector, sector + XA_SECTOR_SIZE, bytes.bytes.begin() + i * XA_SECTOR_SIZE));
    }
    // Byte 2 of an extracted sector is the submode, byte 18 of the raw one. Only the file's last
    // sector carries the end flags, so the first shows them absent and the fifth shows them set.
    EXPECT_EQ(bytes.bytes[2], SUBMODE_FORM2 | SUBMODE_DATA);
    EXPECT_EQ(bytes.bytes[4 * XA_SECTOR_SIZE + 2], SUBMODE_FORM2 | SUBMODE_DATA | SUBMODE_END_OF_FILE | SUBMODE_END_OF_RECORD);
    EXPECT_EQ(read_entry(*disc, *movie, 100).error, DiscError::file_too_large);

    auto iso = open_bytes(as_iso(built));
    FileSystem iso_fs = read_file_system(*iso);
    // The .iso holds 2048 of each sector's 2324 data bytes. The missing 276 cannot be made up, so
    // the read is refused rather than given short.
    EXPECT_EQ(read_entry(*iso, *find_entry(iso_fs, "/MOVIE/INTRO.STR").entry, 64 << 20).error,
              DiscError::needs_raw_image);
}

TEST(FileSystemOnDisc, NamesMatchExactlyThenIgnoringCase)
{
    TestDisc layout;
    layout.files.push_back({"/A/Readme.txt", {1}});
    layout.files.push_back({"/A/README.TXT", {2}});
    layout.files.push_back({"/A/ONLY.DAT", {3}});
    auto disc = open_bytes(as_iso(build_disc(layout)));
    FileSystem fs = read_file_system(*disc);
    struct Case {
        const char* asked;
        const char* found;
        DiscError error;
    };
    // An exact match wins even though another name differs only in case. Without one, a single
    // match ignoring case is taken, and two are refused instead of one being picked.
    const Case cases[] = {
        {"/A/Readme.txt", "/A/Readme.txt", DiscError::none},
        {"A/README.TXT;1", "/A/README.TXT", DiscError::none},
        {"\\a\\only.dat", "/A/ONLY.DAT", DiscError::none},
        {"/a/readme.txt", nullptr, DiscError::ambiguous_path},
        {"/A/NONE", nullptr, DiscError::path_not_found},
    };
    for (const Case& c : cases) {
        FoundEntry f = find_entry(fs, c.asked);
        EXPECT_EQ(f.error, c.error) << c.asked;
        EXPECT_EQ(f.entry ? f.entry->path : std::string(), c.found ? c.found : "") << c.asked;
    }
    EXPECT_NE(find_entry(fs, "/a/readme.txt").detail.find("'/A/README.TXT'"), std::string::npos);
}

// The byte of a record's field inside the image, for hostile edits.
size_t record_byte(const BuiltDisc&, const FileSystem& fs, const std::string& path, size_t field)
{
    // The path must be in `fs`, as the result is used without a test for null. The offset counts
    // 2048 bytes a sector and so fits an .iso only.
    const DiscEntry* e = find_entry(fs, path).entry;
    return size_t(e->record_lba) * FORM1_DATA_SIZE + e->record_offset + field;
}

// Writes a both-endian field, little-endian first and big-endian after it: 0x12345678 becomes 78
// 56 34 12 12 34 56 78. Both halves agree, so a test meets the hostile value itself and not a
// mismatch between the two.
void put_both32(Bytes& image, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        image[at + i] = uint8_t(v >> (8 * i));
        image[at + 7 - i] = uint8_t(v >> (8 * i));
    }
}

TEST(FileSystemOnDisc, HostileRecordsGiveWarningsNotCrashes)
{
    TestDisc layout = small_disc();
    BuiltDisc built = build_disc(layout);
    const Bytes iso = as_iso(built);
    // Read from the undamaged image to learn where each record lies, and as the measure of how
    // many entries there can be.
    FileSystem clean = read_file_system(*open_bytes(iso));
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        const char* warning; // a part of the warning expected
    };
    // In a directory record the length is at byte 0, the extent at 2, the size at 10 and the name
    // length at 32. A size of 0xFFFFFFFF would wrap if rounded up in 32 bits: adding 2047 gives
    // 2046, which is no sectors at all. A name of 0xF0 bytes needs 33 + 240 = 273, more than the
    // 255 a record can have.
    const Case cases[] = {
        {"a directory that leads back to the root",
         [&](Bytes& b) { put_both32(b, record_byte(built, clean, "/DATA", 2), built.root_lba); },
         "a loop"},
        {"an extent past the end",
         [&](Bytes& b) { put_both32(b, record_byte(built, clean, "/SYSTEM.CNF", 2), 0xFFFFFFF0u); },
         "past the end"},
        {"a size that overflows",
         [&](Bytes& b) { put_both32(b, record_byte(built, clean, "/DATA/LARGE.BIN", 10), 0xFFFFFFFFu); },
         "past the end"},
        {"a directory of 4 GiB",
         [&](Bytes& b) { put_both32(b, record_byte(built, clean, "/MANY", 10), 0xFFFFF800u); },
         "past the end"},
        {"a record that crosses its sector",
         [&](Bytes& b) {
             // The record with the highest offset is needed because a length of 0xFF crosses the
             // 2048-byte boundary only from an offset above 1793.
             const DiscEntry* last = nullptr; // the last record of a sector
             for (const DiscEntry& e : clean.entries)
                 if (e.path.rfind("/MANY/", 0) == 0 && (!last || e.record_offset > last->record_offset))
                     last = &e;
             b[size_t(last->record_lba) * FORM1_DATA_SIZE + last->record_offset] = 0xFF;
         },
         "crosses"},
        {"a name longer than its record",
         [&](Bytes& b) { b[record_byte(built, clean, "/EMPTY.DAT", 32)] = 0xF0; },
         "damaged record"},
    };
    for (const Case& c : cases) {
        Bytes image = iso;
        c.damage(image);
        FileSystem fs = read_file_system(*open_bytes(image));
        // One damaged record costs a warning, not the listing: the rest of the disc must still be
        // readable.
        EXPECT_EQ(fs.error, DiscError::none) << c.name;
        bool warned = std::any_of(fs.warnings.begin(), fs.warnings.end(), [&](const std::string& w) {
            return w.find(c.warning) != std::string::npos;
        });
        EXPECT_TRUE(warned) << c.name << ": " << (fs.warnings.empty() ? "" : fs.warnings[0]);
        // Damage may take entries away but must not add any, as following the loop to the root
        // would.
        EXPECT_LT(fs.entries.size(), clean.entries.size() + 1) << c.name;
    }
    // No volume at all, or one whose blocks are not 2048 bytes.
    Bytes no_volume = iso;
    // The first byte of a volume descriptor is its type, 1 for the primary one. With both
    // descriptors made type 3 there is no primary volume to read, though the image still opens.
    no_volume[16 * 2048] = 3;
    no_volume[17 * 2048] = 3;
    EXPECT_EQ(read_file_system(*open_bytes(no_volume)).error, DiscError::not_iso9660);
    Bytes odd_block = iso;
    // The little-endian half of the block size becomes 00 04, which is 1024.
    odd_block[16 * 2048 + 128] = 0;
    odd_block[16 * 2048 + 129] = 4;
    EXPECT_EQ(read_file_system(*open_bytes(odd_block)).error, DiscError::bad_file_system);
}

// ---- .cue sheets

TEST(CueSheets, ReadTracksIndexesAndGaps)
{
    // Mixes what real sheets hold: a byte order mark, both kinds of line end, and a file name with
    // spaces, quoted and unquoted.
    const std::string text =
        "\xEF\xBB\xBFREM a comment\r\n"
        "FILE \"My Game (Track 1).bin\" BINARY\r\n"
        "  TRACK 01 MODE2/2352\r\n"
        "    INDEX 01 00:00:00\r\n"
        "FILE My Game (Track 2).bin BINARY\n"
        "  TRACK 02 AUDIO\n"
        "    FLAGS DCP\n"
        "    INDEX 00 00:00:00\n"
        "    INDEX 01 00:02:00\n"
        "  TRACK 03 AUDIO\n"
        "    PREGAP 00:01:05\n"
        "    INDEX 01 01:00:10\n";
    ParsedCue cue = parse_cue(text.data(), text.size());
    ASSERT_EQ(cue.error, DiscError::none) << cue.line << ": " << cue.detail;
    EXPECT_EQ(cue.sheet.files, (std::vector<std::string>{"My Game (Track 1).bin", "My Game (Track 2).bin"}));
    ASSERT_EQ(cue.sheet.tracks.size(), 3u);
    EXPECT_EQ(cue.sheet.tracks[1].index0, 0u);
    // Times are minutes, seconds and frames at 75 a second, counted from the start of the track's
    // file: 00:02:00 is 150, and the pregap 00:01:05 is 75 + 5 = 80.
    EXPECT_EQ(cue.sheet.tracks[1].index1, 150u);
    // The flag is needed because an INDEX 00 at 00:00:00 has the same value, 0, as a track without
    // one.
    EXPECT_TRUE(cue.sheet.tracks[1].has_index0);
    EXPECT_EQ(cue.sheet.tracks[2].pregap, 80u);
    EXPECT_EQ(cue.sheet.tracks[2].index1, 60u * 75 + 10);
    EXPECT_EQ(cue.sheet.tracks[2].file, 1u);
}

TEST(CueSheets, RefuseWhatTheyCannotMean)
{
    struct Case {
        const char* text;
        DiscError error;
        unsigned line;
    };
    // Backslashes and drive letters count as path syntax on every platform; a\\..\\..\\b.bin goes
    // one folder down and two up, so it ends outside. Seconds stop at 59, frames at 74, and tracks
    // start at 01.
    const Case cases[] = {
        {"FILE \"../other/game.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", DiscError::cue_file_outside_folder, 1},
        {"FILE \"/etc/passwd\" BINARY\n", DiscError::cue_file_outside_folder, 1},
        {"FILE \"C:\\game.bin\" BINARY\n", DiscError::cue_file_outside_folder, 1},
        {"FILE \"a\\..\\..\\b.bin\" BINARY\n", DiscError::cue_file_outside_folder, 1},
        {"TRACK 01 MODE2/2352\n", DiscError::bad_cue, 1},
        {"FILE \"g.bin\" BINARY\nTRACK 01 MODE3/2352\n", DiscError::bad_cue, 2},
        {"FILE \"g.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:61:00\n", DiscError::bad_cue, 3},
        {"FILE \"g.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:75\n", DiscError::bad_cue, 3},
        {"FILE \"g.bin\" BINARY\nTRACK 01 MODE2/2352\n", DiscError::bad_cue, 0},
        {"FILE \"g.bin\" BINARY\nTRACK 00 AUDIO\nINDEX 01 00:00:00\n", DiscError::bad_cue, 2},
        {"FILE \"g.bin BINARY\n", DiscError::bad_cue, 1},
        {"", DiscError::bad_cue, 0},
    };
    for (const Case& c : cases) {
        ParsedCue cue = parse_cue(c.text, std::strlen(c.text));
        EXPECT_EQ(cue.error, c.error) << c.text;
        // 0 stands for a fault with no line to hold it to, such as a track that ends without its
        // INDEX 01; the reported line is then not compared.
        if (c.line != 0) {
            EXPECT_EQ(cue.line, c.line) << c.text;
        }
    }
}

TEST(CueSheets, DataAndAudioTracksOnTheDiscsAddresses)
{
    BuiltDisc built = build_disc(small_disc());
    Bytes bin = as_raw(built);
    Bytes audio1 = random_bytes(RAW_SECTOR_SIZE * 400, 21); // 150 of them the pregap
    Bytes audio2 = random_bytes(RAW_SECTOR_SIZE * 300, 22);
    std::string text = cue_sheet("game.bin", {"t2.bin", "t3.bin"});
    ParsedCue cue = parse_cue(text.data(), text.size());
    ASSERT_EQ(cue.error, DiscError::none);
    std::vector<std::unique_ptr<ByteSource>> files;
    // The sources go in the order of the sheet's FILE lines, since tracks refer to their files by
    // index.
    files.push_back(memory(bin));
    files.push_back(memory(audio1));
    files.push_back(memory(audio2));
    OpenedDisc opened = open_cue_disc(cue.sheet, std::move(files));
    ASSERT_EQ(opened.error, DiscError::none) << opened.detail;
    const DiscImage& disc = *opened.disc;
    ASSERT_EQ(disc.tracks().size(), 3u);
    uint32_t data_end = uint32_t(built.sectors.size());
    // A track's address is that of its INDEX 01. The first audio file has 400 sectors, 150 of them
    // pregap, which leaves 250; the next file starts at data_end + 400 and its track 150 later.
    // The total is 400 + 300 = 700 past the data.
    EXPECT_EQ(disc.tracks()[1].lba, data_end + 150);
    EXPECT_EQ(disc.tracks()[1].sectors, 250u);
    EXPECT_EQ(disc.tracks()[2].lba, data_end + 400 + 150);
    EXPECT_EQ(disc.sector_count(), data_end + 700);
    Sector s;
    ASSERT_EQ(disc.read_sector(data_end + 150, s), DiscError::none);
    EXPECT_EQ(s.kind, SectorKind::audio);
    EXPECT_EQ(std::memcmp(s.raw, audio1.data() + 150 * RAW_SECTOR_SIZE, RAW_SECTOR_SIZE), 0);
    ASSERT_EQ(disc.read_sector(data_end + 10, s), DiscError::none); // in the pregap the file holds
    EXPECT_EQ(std::memcmp(s.raw, audio1.data() + 10 * RAW_SECTOR_SIZE, RAW_SECTOR_SIZE), 0);
    FileSystem fs = read_file_system(disc);
    EXPECT_EQ(fs.error, DiscError::none);
    EXPECT_NE(find_entry(fs, "/DATA/LARGE.BIN").entry, nullptr);
    DiscCheck check = check_disc(disc, 3);
    EXPECT_EQ(check.valid, built.sectors.size());
    // Audio sectors carry no EDC or ECC, so all 700 are unchecked, and the pregaps count among
    // them.
    EXPECT_EQ(check.unchecked, 700u);

    // Sources that do not match the sheet.
    std::vector<std::unique_ptr<ByteSource>> one;
    // One source for a sheet that names three files.
    one.push_back(memory(bin));
    EXPECT_EQ(open_cue_disc(cue.sheet, std::move(one)).error, DiscError::cue_files_mismatch);
    std::string audio_only = "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n";
    ParsedCue a = parse_cue(audio_only.data(), audio_only.size());
    std::vector<std::unique_ptr<ByteSource>> af;
    af.push_back(memory(audio1));
    EXPECT_EQ(open_cue_disc(a.sheet, std::move(af)).error, DiscError::no_data_track);
}

} // namespace
