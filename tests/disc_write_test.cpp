// Replacing files of a disc by name, on images the tests build: what a plan
// writes, sector by sector, on .iso and raw .bin images; files that grow
// into a gap or past the end; Form 2 sectors; refusals that leave the image
// as it was; and, where genisoimage's companions are installed, libcdio's
// iso-info and iso-read reading the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>

#include "disc/velpack_disc.h"
#include "disc_builder.h"
#include "disc_tools.h"
#include "support.h"

namespace {

using namespace velpack;

// A target whose writes all fail.
struct FullDisk : ByteTarget {
    bool write_at(uint64_t, const uint8_t*, size_t) override { return false; }
};

std::unique_ptr<DiscImage> open_bytes(const Bytes& bytes)
{
    OpenedDisc opened = open_disc(memory(bytes));
    EXPECT_EQ(opened.error, DiscError::none) << disc_error_message(opened.error);
    return std::move(opened.disc);
}

struct Edited {
    ReplacePlan plan;
    Bytes image; // as written; as it was when the plan failed
};

// Opens the image, plans the changes against its file system and applies the plan to a copy. The
// caller's image stays as it was, so tests can compare before and after.
Edited replace_in(const Bytes& image, const std::vector<Replacement>& changes,
                  ReplaceOptions options = ReplaceOptions())
{
    Edited out;
    out.image = image;
    std::unique_ptr<DiscImage> disc = open_bytes(image);
    FileSystem fs = read_file_system(*disc);
    EXPECT_EQ(fs.error, DiscError::none) << fs.detail;
    out.plan = plan_replace(*disc, fs, changes, options);
    VectorTarget target(out.image);
    DiscError applied = apply_plan(out.plan, {&target});
    // Applying a failed plan must hand back that plan's own error, and a good plan must apply
    // without one, so one comparison covers both outcomes.
    EXPECT_EQ(applied, out.plan.error);
    return out;
}

// The disc goes out through the reference because callers need it beside the file system, for
// instance to read an entry's bytes.
FileSystem file_system_of(const Bytes& image, std::unique_ptr<DiscImage>& disc)
{
    disc = open_bytes(image);
    return read_file_system(*disc);
}

const DiscEntry& entry_of(const FileSystem& fs, const std::string& path)
{
    static DiscEntry none;
    FoundEntry found = find_entry(fs, path);
    EXPECT_NE(found.entry, nullptr) << path;
    return found.entry ? *found.entry : none;
}

Bytes content_of(const Bytes& image, const std::string& path)
{
    std::unique_ptr<DiscImage> disc;
    FileSystem fs = file_system_of(image, disc);
    FileBytes bytes = read_entry(*disc, entry_of(fs, path), 1 << 26);
    EXPECT_EQ(bytes.error, DiscError::none) << path;
    return bytes.bytes;
}

// The LBAs of the sectors that differ; sectors only one image has count.
std::vector<uint32_t> differing(const Bytes& before, const Bytes& after, size_t sector)
{
    std::vector<uint32_t> lbas;
    // Counted from the longer image: with 10 sectors before and 12 after, LBAs 10 and 11 are in
    // the result even though there is nothing to compare them with.
    size_t count = std::max(before.size(), after.size()) / sector;
    for (size_t i = 0; i < count; ++i) {
        size_t at = i * sector;
        // The two length checks come first, so std::equal is not reached for a sector that one
        // image lacks.
        bool same = at + sector <= before.size() && at + sector <= after.size() &&
                    std::equal(before.begin() + at, before.begin() + at + sector, after.begin() + at);
        if (!same)
            lbas.push_back(uint32_t(i));
    }
    return lbas;
}

// run(20, 3) gives 20, 21, 22; a count of 0 gives an empty list, which the case of a file cut to
// nothing relies on.
std::vector<uint32_t> run(uint32_t first, uint32_t count)
{
    std::vector<uint32_t> lbas;
    for (uint32_t i = 0; i < count; ++i)
        lbas.push_back(first + i);
    return lbas;
}

std::vector<uint32_t> joined(std::vector<uint32_t> a, const std::vector<uint32_t>& b)
{
    // The result is sorted and free of duplicates because differing returns rising LBAs. Callers
    // may therefore add a directory's sector after the file's, although it comes earlier on the
    // disc.
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    a.erase(std::unique(a.begin(), a.end()), a.end());
    return a;
}

// Every sector of the image as 2048 bytes of user data: an .iso's view.
Bytes cooked_view(const Bytes& image)
{
    std::unique_ptr<DiscImage> disc = open_bytes(image);
    Bytes out;
    Sector s;
    for (uint32_t lba = 0; lba < disc->sector_count(); ++lba) {
        EXPECT_EQ(disc->read_sector(lba, s), DiscError::none) << lba;
        // A Form 2 sector has more than 2048 bytes of data; the rest is left out here, because an
        // .iso has no room for it.
        out.insert(out.end(), s.data(), s.data() + FORM1_DATA_SIZE);
    }
    return out;
}

Sector sector_of(const Bytes& image, uint32_t lba)
{
    std::unique_ptr<DiscImage> disc = open_bytes(image);
    Sector s;
    EXPECT_EQ(disc->read_sector(lba, s), DiscError::none) << lba;
    return s;
}

// ISO 9660 stores such numbers twice, first little-endian and then big-endian: 0x12345678 is 78 56
// 34 12 12 34 56 78. An edit that updated one half alone would pass with a reader that looks at
// the other half, so both are decoded and compared.
uint32_t both_orders(const uint8_t* p)
{
    uint32_t le = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    uint32_t be = uint32_t(p[7]) | uint32_t(p[6]) << 8 | uint32_t(p[5]) << 16 | uint32_t(p[4]) << 24;
    EXPECT_EQ(le, be) << "the two byte orders disagree";
    return le;
}

// A Form 2 file's content: whole 2336-byte sectors as extract gives them.
Bytes form2_content(uint32_t sectors, uint32_t seed, uint8_t file_number)
{
    Bytes out;
    for (uint32_t i = 0; i < sectors; ++i) {
        // The last sector alone carries the end-of-record and end-of-file bits.
        uint8_t submode = SUBMODE_FORM2 | SUBMODE_DATA |
                          (i + 1 == sectors ? SUBMODE_END_OF_RECORD | SUBMODE_END_OF_FILE : 0);
        Bytes raw = raw_sector(0, random_bytes(FORM2_DATA_SIZE, seed + i), submode, file_number);
        // Leaves out the 12 sync bytes and the 4-byte header. What stays is 8 bytes of subheader,
        // 2324 of data and 4 of EDC, 2336 in all.
        out.insert(out.end(), raw.begin() + 16, raw.end());
    }
    return out;
}

// Three Form 1 files, a Form 2 one, and a gap of 6 free sectors before the
// last file.
TestDisc test_disc()
{
    TestDisc d;
    // In sectors, A takes 3 (5000 bytes rounded up), B 5, C 3 and D 1. The fourth value is the
    // file number and the fifth the number of free sectors before the file. The tests below work
    // out moves, gaps and ends from these counts, so a change here changes what they must expect.
    d.files = {
        {"/A.DAT", random_bytes(5000, 1), FileForm::form1, 0, 0},
        {"/DIR/B.BIN", random_bytes(10000, 2), FileForm::form1, 1, 0},
        {"/C.XA", random_bytes(3 * FORM2_DATA_SIZE, 3), FileForm::form2, 2, 0},
        {"/D.DAT", random_bytes(2048, 4), FileForm::form1, 3, 6},
    };
    return d;
}

struct Layout {
    const char* name;
    TrackMode mode;
};
// The third layout is raw but has no XA subheaders, so it separates what depends on 2352-byte
// sectors from what depends on Mode 2.
const Layout LAYOUTS[] = {
    {"iso", TrackMode::mode1_2048}, {"bin", TrackMode::mode2_2352}, {"mode1_bin", TrackMode::mode1_2352}};

class Replace : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override
    {
        built = build_disc(test_disc());
        image = image_of(built);
        // Bytes that one sector takes in the image file, for comparing images by sector and for
        // the growth of the file.
        sector = GetParam().mode == TrackMode::mode1_2048 ? FORM1_DATA_SIZE : RAW_SECTOR_SIZE;
    }
    Bytes image_of(const BuiltDisc& disc) const
    {
        // The Mode 1 image is made from the .iso, so it holds the same 2048 bytes in each sector,
        // with its own header and check data around them.
        TrackMode mode = GetParam().mode;
        return mode == TrackMode::mode2_2352   ? as_raw(disc)
               : mode == TrackMode::mode1_2352 ? wrapped_in_raw_sectors(as_iso(disc), mode)
                                               : as_iso(disc);
    }
    bool raw() const { return GetParam().mode != TrackMode::mode1_2048; }
    bool xa() const { return GetParam().mode == TrackMode::mode2_2352; }
    // Positions come from the builder and not from the library under test. at throws for an
    // unknown path, which fails the test, where operator[] would yield LBA 0.
    uint32_t lba_of(const std::string& path) { return built.lba_of.at(path); }

    // Every sector written passes its check (an .iso's have none).
    void expect_checked(const Edited& e)
    {
        if (!raw())
            return;
        for (const SectorWrite& w : e.plan.writes) {
            // The sector is read back from the edited image and not taken from w.bytes, so the
            // check covers what apply_plan stored.
            SectorState state = check_sector(sector_of(e.image, w.lba));
            EXPECT_TRUE(state == SectorState::valid) << w.lba << ": " << sector_state_name(state);
        }
    }

    BuiltDisc built;
    Bytes image;
    size_t sector = 0;
};

TEST_P(Replace, EveryFileWithItsOwnContentWritesNothing)
{
    std::vector<Replacement> same;
    for (const char* path : {"/A.DAT", "/DIR/B.BIN", "/D.DAT"})
        same.push_back({path, content_of(image, path)});
    // The two layouts without XA refuse to replace a Form 2 file, as the refusal cases below show,
    // so C takes part only in the XA one.
    if (xa())
        same.push_back({"/C.XA", content_of(image, "/C.XA")});
    Edited e = replace_in(image, same);
    ASSERT_EQ(e.plan.error, DiscError::none) << e.plan.detail;
    EXPECT_TRUE(e.plan.writes.empty());
    // An unchanged file is still reported in the plan, though nothing is written for it.
    EXPECT_EQ(e.plan.files.size(), same.size());
    for (const FileChange& c : e.plan.files)
        EXPECT_FALSE(c.moved()) << c.path;
    EXPECT_TRUE(e.image == image);
}

TEST_P(Replace, InPlaceWritesOnlyTheFileAndItsRecord)
{
    struct Case {
        size_t bytes;
        uint32_t sectors;
    };
    // B has 5 sectors: the same number, fewer, one, none.
    for (Case c : {Case{9000, 5}, Case{7000, 4}, Case{1, 1}, Case{0, 0}}) {
        SCOPED_TRACE(c.bytes);
        Bytes content = random_bytes(c.bytes, 77);
        Edited e = replace_in(image, {{"/DIR/B.BIN", content}});
        ASSERT_EQ(e.plan.error, DiscError::none) << e.plan.detail;
        uint32_t b = lba_of("/DIR/B.BIN"), dir = lba_of("/DIR");
        // Besides the file's own sectors only DIR's changes, as the record there holds the size.
        // Sectors B no longer uses keep their old bytes: with 7000 bytes, b + 4 is not written.
        EXPECT_EQ(differing(image, e.image, sector), joined(run(b, c.sectors), {dir}));
        ASSERT_EQ(e.plan.files.size(), 1u);
        const FileChange& change = e.plan.files[0];
        EXPECT_EQ(change.old_lba, b);
        EXPECT_EQ(change.new_lba, b);
        EXPECT_EQ(change.new_size, c.bytes);
        EXPECT_EQ(change.new_sectors, c.sectors);
        EXPECT_EQ(e.plan.new_volume_space, e.plan.old_volume_space);
        EXPECT_EQ(content_of(e.image, "/DIR/B.BIN"), content);
        expect_checked(e);

        std::unique_ptr<DiscImage> disc;
        FileSystem fs = file_system_of(e.image, disc);
        const DiscEntry& entry = entry_of(fs, "/DIR/B.BIN");
        // Reads the directory record straight from the image, so the check does not lean on the
        // library's own decoding of it.
        Sector record_sector = sector_of(e.image, entry.record_lba);
        const uint8_t* record = record_sector.data() + entry.record_offset;
        // In an ISO 9660 record the extent's LBA is at offset 2 and the data length at offset 10,
        // each in both byte orders.
        EXPECT_EQ(both_orders(record + 2), b);
        EXPECT_EQ(both_orders(record + 10), c.bytes);
        EXPECT_EQ(entry.file_number, 1);
        if (xa())
            for (uint32_t i = 0; i < c.sectors; ++i) {
                Sector s = sector_of(e.image, b + i);
                EXPECT_EQ(s.file_number(), 1) << i;
                uint8_t ends = s.submode() & (SUBMODE_END_OF_FILE | SUBMODE_END_OF_RECORD);
                // The end bits must move with the end of the file. Cut to 4 sectors, B ends at b +
                // 3, which had no end bits before, and a reader that goes by the submode would
                // otherwise miss the end.
                EXPECT_EQ(ends, i + 1 == c.sectors ? SUBMODE_END_OF_FILE | SUBMODE_END_OF_RECORD : 0) << i;
                EXPECT_EQ(s.submode() & SUBMODE_DATA, SUBMODE_DATA) << i;
            }
    }
}

TEST_P(Replace, GrowsIntoTheFirstGapThatFitsMovingOnlyThatFile)
{
    // A has 3 sectors; 5 fit the gap of 6 before D.
    Bytes content = random_bytes(5 * 2048 - 100, 78);
    // 10140 bytes make 5 sectors, more than A's own 3.
    Edited e = replace_in(image, {{"/A.DAT", content}});
    ASSERT_EQ(e.plan.error, DiscError::none) << e.plan.detail;
    // The gap is the 6 free sectors that test_disc leaves right before D.
    uint32_t gap = lba_of("/D.DAT") - 6;
    ASSERT_EQ(e.plan.files.size(), 1u);
    EXPECT_EQ(e.plan.files[0].old_lba, lba_of("/A.DAT"));
    EXPECT_EQ(e.plan.files[0].new_lba, gap);
    EXPECT_TRUE(e.plan.files[0].moved());
    // A's record is in the root, so that sector changes too. A's old sectors are not cleared, and
    // the volume descriptor stays as it was because the volume has not grown.
    EXPECT_EQ(differing(image, e.image, sector), joined(run(gap, 5), {built.root_lba}));
    EXPECT_EQ(e.image.size(), image.size());
    EXPECT_EQ(content_of(e.image, "/A.DAT"), content);
    expect_checked(e);

    std::unique_ptr<DiscImage> disc;
    FileSystem fs = file_system_of(e.image, disc);
    for (const char* other : {"/DIR", "/DIR/B.BIN", "/C.XA", "/D.DAT"})
        EXPECT_EQ(entry_of(fs, other).lba, lba_of(other)) << other;
    if (xa())
        for (uint32_t i = 0; i < 5; ++i) {
            Sector s = sector_of(e.image, gap + i);
            EXPECT_EQ(s.kind, SectorKind::mode2_form1);
            // Index 4 is the last of the five sectors, and the flag must be on that one alone.
            EXPECT_EQ(bool(s.submode() & SUBMODE_END_OF_FILE), i == 4) << i;
        }
}

TEST_P(Replace, GrowsPastTheEndWhenNoGapFits)
{
    Bytes content = random_bytes(10 * 2048, 79);
    // The number of sectors, and so the LBA of the first one past the end.
    uint32_t end = uint32_t(built.sectors.size());
    Edited e = replace_in(image, {{"/A.DAT", content}});
    ASSERT_EQ(e.plan.error, DiscError::none) << e.plan.detail;
    EXPECT_EQ(e.plan.files[0].new_lba, end);
    EXPECT_EQ(e.plan.old_volume_space, end);
    EXPECT_EQ(e.plan.new_volume_space, end + 10);
    EXPECT_EQ(e.image.size(), image.size() + 10 * sector);
    // Sector 16 holds the primary volume descriptor. It changes here, unlike in the gap case,
    // because the volume's size grows by the 10 new sectors.
    EXPECT_EQ(differing(image, e.image, sector), joined(run(end, 10), {16, built.root_lba}));
    EXPECT_EQ(content_of(e.image, "/A.DAT"), content);
    expect_checked(e);
    std::unique_ptr<DiscImage> disc;
    FileSystem fs = file_system_of(e.image, disc);
    EXPECT_EQ(fs.volume.volume_space, end + 10);
    // Offset 80 of the descriptor is the volume's size in blocks, stored in both byte orders.
    EXPECT_EQ(both_orders(sector_of(e.image, 16).data() + 80), end + 10);
    EXPECT_EQ(check_disc(*disc, 1).bad, 0u);
    // The descriptor is written last, after the file's data.
    EXPECT_EQ(e.plan.writes.back().lba, 16u);
}

TEST_P(Replace, SeveralChangesAtOnceTakeRunsOfTheirOwn)
{
    Bytes a = random_bytes(4 * 2048, 80), d = random_bytes(4 * 2048, 81), b = random_bytes(100, 82);
    // The plan lists the files in the order they are given, which the indices below rely on. B is
    // named in lower case to show that names match whatever their case.
    Edited e = replace_in(image, {{"/A.DAT", a}, {"/D.DAT", d}, {"/dir/b.bin", b}});
    ASSERT_EQ(e.plan.error, DiscError::none) << e.plan.detail;
    ASSERT_EQ(e.plan.files.size(), 3u);
    uint32_t gap = lba_of("/D.DAT") - 6, end = uint32_t(built.sectors.size());
    // A goes first and takes 4 of the gap's 6 sectors.
    EXPECT_EQ(e.plan.files[0].new_lba, gap);
    EXPECT_EQ(e.plan.files[1].new_lba, end); // the gap's two left sectors are too few
    EXPECT_EQ(e.plan.files[2].new_lba, lba_of("/DIR/B.BIN"));
    EXPECT_EQ(content_of(e.image, "/A.DAT"), a);
    EXPECT_EQ(content_of(e.image, "/D.DAT"), d);
    EXPECT_EQ(content_of(e.image, "/DIR/B.BIN"), b);
    expect_checked(e);
    // Neighbouring sectors are joined into one range. The root has A's and D's records and DIR has
    // B's, and the two directories lie next to each other, so they count as one range of two. The
    // ranges come in rising order of LBA.
    std::vector<SectorRange> ranges = e.plan.written_ranges();
    // The descriptor, the root and DIR side by side, B's one sector, the gap, the end.
    ASSERT_EQ(ranges.size(), 5u);
    EXPECT_EQ(ranges[0].first, 16u);
    EXPECT_EQ(ranges[1].count, 2u);
    EXPECT_EQ(ranges[3].first, gap);
    EXPECT_EQ(ranges[4].first, end);
}

TEST_P(Replace, RefusalsLeaveTheImageAsItWas)
{
    struct Case {
        const char* name;
        std::vector<Replacement> changes;
        bool no_move;
        DiscError error;
    };
    // Four sectors, one more than A has, so with no_move set A can neither stay nor go.
    Bytes big = random_bytes(4 * 2048, 83);
    // Two cases pair a valid change with a bad one, to show that a plan is refused as a whole.
    // "/a.dat;1" is A.DAT again once case and version are set aside. In form2_size the length is
    // no multiple of a sector's 2336 bytes, but that error is reported only where Form 2 sectors
    // can be written: Mode 1 raw sectors cannot hold them, and an .iso needs a raw image instead.
    std::vector<Case> cases = {
        {"not_found", {{"/NOPE.DAT", big}}, false, DiscError::path_not_found},
        {"one_good_one_not_found", {{"/A.DAT", big}, {"/NOPE.DAT", big}}, false, DiscError::path_not_found},
        {"directory", {{"/DIR", big}}, false, DiscError::cannot_replace},
        {"named_twice", {{"/A.DAT", big}, {"/a.dat;1", big}}, false, DiscError::cannot_replace},
        {"no_move", {{"/D.DAT", Bytes(2048, 1)}, {"/A.DAT", big}}, true, DiscError::no_free_space},
        {"form2_size", {{"/C.XA", Bytes(XA_SECTOR_SIZE + 1, 0)}}, false,
         xa() ? DiscError::bad_form2_size : raw() ? DiscError::cannot_replace : DiscError::needs_raw_image},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplaceOptions options;
        options.no_move = c.no_move;
        Edited e = replace_in(image, c.changes, options);
        EXPECT_EQ(e.plan.error, c.error) << e.plan.detail;
        // A refusal has to come with a text saying why.
        EXPECT_FALSE(e.plan.detail.empty());
        EXPECT_TRUE(e.plan.writes.empty());
        EXPECT_TRUE(e.plan.files.empty());
        EXPECT_TRUE(e.image == image);
    }
}

TEST_P(Replace, GrowingPastTheEndIsRefusedWhenARecordNamesSectorsBeyondIt)
{
    // The type-L path table said to start at the last sector and to run
    // three sectors: a file grown past its end would leave a hole of
    // sectors that do not exist.
    BuiltDisc damaged = built;
    uint32_t last = uint32_t(built.sectors.size()) - 1, size = 3 * 2048;
    // In the primary descriptor offset 132 is the path table's size and offset 140 its type-L
    // location, both little-endian: 6144 goes in as 00 18 00 00. Three sectors from the last one
    // reach two past the end.
    for (int i = 0; i < 4; ++i) {
        damaged.sectors[16][132 + i] = uint8_t(size >> (8 * i));
        damaged.sectors[16][140 + i] = uint8_t(last >> (8 * i));
    }
    // The image is built after the descriptor was changed, so each layout is made from the altered
    // sector.
    Bytes before = image_of(damaged);
    // Ten sectors do not fit the gap, so the plan has to go past the end and meets the check.
    Edited e = replace_in(before, {{"/A.DAT", random_bytes(10 * 2048, 84)}});
    EXPECT_EQ(e.plan.error, DiscError::bad_file_system) << e.plan.detail;
    // The text is checked too, since bad_file_system alone would not show that this rule caused
    // the refusal.
    EXPECT_NE(e.plan.detail.find("past the track's last sector"), std::string::npos) << e.plan.detail;
    EXPECT_TRUE(e.image == before);
}

TEST_P(Replace, AFailedWriteIsReported)
{
    std::unique_ptr<DiscImage> disc = open_bytes(image);
    FileSystem fs = read_file_system(*disc);
    ReplacePlan plan = plan_replace(*disc, fs, {{"/A.DAT", Bytes(10, 1)}});
    ASSERT_EQ(plan.error, DiscError::none);
    FullDisk full;
    EXPECT_EQ(apply_plan(plan, {&full}), DiscError::write_failed);
    // With no target for the plan's source the result must be the same error as for a target that
    // fails.
    EXPECT_EQ(apply_plan(plan, {}), DiscError::write_failed);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Replace, ::testing::ValuesIn(LAYOUTS),
                         CaseName());

TEST(ReplaceViews, TheSameEditOnIsoAndBinGivesTheSameCookedView)
{
    BuiltDisc built = build_disc(test_disc());
    // The three edits cover the three placements: A needs 5 sectors and goes into the gap, B needs
    // 2 and stays, and D needs 10 and goes past the end.
    std::vector<Replacement> edit = {{"/A.DAT", random_bytes(5 * 2048, 90)},
                                     {"/DIR/B.BIN", random_bytes(3000, 91)},
                                     {"/D.DAT", random_bytes(9 * 2048 + 5, 92)}};
    Edited iso = replace_in(as_iso(built), edit);
    Edited bin = replace_in(as_raw(built), edit);
    ASSERT_EQ(iso.plan.error, DiscError::none) << iso.plan.detail;
    ASSERT_EQ(bin.plan.error, DiscError::none) << bin.plan.detail;
    // Equal views mean that both images got the same positions, directory records and volume size,
    // and differ only in what raw sectors add around the data.
    EXPECT_TRUE(cooked_view(bin.image) == iso.image);
    EXPECT_EQ(iso.plan.written_ranges().size(), bin.plan.written_ranges().size());
}

// ---- Form 2 files, and each sector's own check convention

TEST(ReplaceForm2, WholeSectorsKeepTheirZeroEdcConvention)
{
    BuiltDisc built = build_disc(test_disc());
    uint32_t c = built.lba_of.at("/C.XA");
    uint32_t a = built.lba_of.at("/A.DAT");
    Bytes image = as_raw(built, {c, c + 1, c + 2, a}); // C mastered without EDC; A's first too
    // C has 3 sectors, so 2 and 3 stay in place and 5 go into the gap before D.
    for (uint32_t sectors : {2u, 3u, 5u}) {
        SCOPED_TRACE(sectors);
        Bytes content = form2_content(sectors, 100, 2);
        Edited e = replace_in(image, {{"/C.XA", content}});
        ASSERT_EQ(e.plan.error, DiscError::none) << e.plan.detail;
        uint32_t at = e.plan.files[0].new_lba;
        EXPECT_EQ(at, sectors <= 3 ? c : built.lba_of.at("/D.DAT") - 6);
        // A Form 2 sector counts as 2048 bytes in the directory record, although 2336 are given
        // for it here.
        EXPECT_EQ(e.plan.files[0].new_size, sectors * 2048);
        Bytes kept = content; // each sector's EDC left at zero, as the disc has them
        // The EDC is the last 4 of each sector's 2336 bytes. form2_content fills it in, so the
        // expected content has to differ from the given one in exactly those places.
        for (uint32_t i = 1; i <= sectors; ++i)
            std::fill(kept.begin() + i * XA_SECTOR_SIZE - 4, kept.begin() + i * XA_SECTOR_SIZE, 0);
        EXPECT_EQ(content_of(e.image, "/C.XA"), kept);
        for (uint32_t i = 0; i < sectors; ++i)
            EXPECT_EQ(check_sector(sector_of(e.image, at + i)), SectorState::zero_edc) << i;
        std::vector<uint32_t> record; // its size unchanged at 3 sectors
        if (sectors != 3)
            record.push_back(built.root_lba);
        EXPECT_EQ(differing(image, e.image, RAW_SECTOR_SIZE), joined(run(at, sectors), record));
    }
    // Where the disc's Form 2 sectors carry their EDC, the new ones do.
    Bytes with_edc = as_raw(built);
    // Two sectors fit where C lies, so the checks below read from its old LBA.
    Bytes content = form2_content(2, 200, 2);
    Edited valid = replace_in(with_edc, {{"/C.XA", content}});
    ASSERT_EQ(valid.plan.error, DiscError::none) << valid.plan.detail;
    EXPECT_EQ(content_of(valid.image, "/C.XA"), content);
    for (uint32_t i = 0; i < 2; ++i)
        EXPECT_EQ(check_sector(sector_of(valid.image, c + i)), SectorState::valid) << i;

    // A Form 1 sector gets its EDC and ECC whatever it had: a drive reads
    // it through them.
    Edited e = replace_in(image, {{"/A.DAT", random_bytes(100, 101)}});
    ASSERT_EQ(e.plan.error, DiscError::none);
    EXPECT_EQ(check_sector(sector_of(e.image, a)), SectorState::valid);
}

// Some discs' Form 1 sectors have their ECC computed over their real header,
// not over zeros as ECMA-130 has it for Mode 2: a sector rewritten keeps that,
// whether it stays where it is or its file moves (its first sector's way).
TEST(ReplaceForm1, SectorsWithTheirEccOverTheRealHeaderKeepIt)
{
    BuiltDisc built = build_disc(test_disc());
    uint32_t b = built.lba_of.at("/DIR/B.BIN");
    Bytes image = as_raw(built);
    for (uint32_t lba = b; lba < b + 5; ++lba) {
        uint8_t* raw = image.data() + size_t(lba) * RAW_SECTOR_SIZE;
        ASSERT_FALSE(ecc_over_real_header(raw)) << "a sector as ECMA-130 has it";
        // Rewrites the check data inside image, with the ECC over the real header. The assertions
        // before and after show that ecc_over_real_header tells the two kinds apart, without which
        // the checks below would prove nothing.
        write_sector_check(raw, false, true);
        ASSERT_TRUE(ecc_over_real_header(raw));
    }
    struct Case {
        size_t size;
        // 10000 bytes fill B's 5 sectors and 3000 need 2, so both stay. 30000 need 15, more than
        // the gap's 6, so the file goes past the end.
        bool moves;
    } cases[] = {{10000, false}, {3000, false}, {30000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Bytes content = random_bytes(c.size, 300);
        Edited e = replace_in(image, {{"/DIR/B.BIN", content}});
        ASSERT_EQ(e.plan.error, DiscError::none) << e.plan.detail;
        EXPECT_EQ(e.plan.files[0].moved(), c.moves);
        EXPECT_EQ(content_of(e.image, "/DIR/B.BIN"), content);
        for (const SectorWrite& w : e.plan.writes) {
            // True for a sector inside the file's new extent. The plan also writes directory and
            // descriptor sectors, which had the standard ECC before and must keep it.
            bool file = w.lba >= e.plan.files[0].new_lba && w.lba < e.plan.files[0].new_lba + e.plan.files[0].new_sectors;
            EXPECT_EQ(ecc_over_real_header(w.bytes.data()), file) << "LBA " << w.lba;
            if (!file) { // a record's sector: as the standard has it
                EXPECT_EQ(check_sector(sector_of(e.image, w.lba)), SectorState::valid) << w.lba;
            }
        }
    }
}

// The undo journal: read back as made, and any journal cut short or with a
// byte changed is torn, never half read.
TEST(UndoJournal, ReadBackWholeOrTorn)
{
    UndoJournal j;
    // Cut to 32 bits this would read back as 5, so a field that is too narrow shows. The second
    // record's offset does the same for offsets, becoming 2352.
    j.size_before = (uint64_t(1) << 33) + 5; // past 4 GiB
    j.names = {"track01.bin", "sub/track02.bin"};
    // The last record has no bytes at all, which must survive the round trip as an empty record
    // and not disappear.
    j.records = {{0, random_bytes(2352, 1)}, {(uint64_t(1) << 32) + 2352, random_bytes(100, 2)}, {7, {}}};
    Bytes bytes = make_undo_journal(j);
    ReadJournal read = read_undo_journal(bytes.data(), bytes.size());
    ASSERT_EQ(read.error, DiscError::none);
    EXPECT_EQ(read.journal.size_before, j.size_before);
    EXPECT_EQ(read.journal.names, j.names);
    ASSERT_EQ(read.journal.records.size(), j.records.size());
    for (size_t i = 0; i < j.records.size(); ++i) {
        EXPECT_EQ(read.journal.records[i].offset, j.records[i].offset);
        EXPECT_EQ(read.journal.records[i].old_bytes, j.records[i].old_bytes);
    }
    // Tries each length up to 64, where the leading fields are, and then steps of 97 to keep the
    // number of runs down. Length 0 is included; the full length is not, as that one is valid.
    for (size_t cut = 0; cut < bytes.size(); cut += cut < 64 ? 1 : 97)
        EXPECT_EQ(read_undo_journal(bytes.data(), cut).error, DiscError::torn_journal) << cut;
    for (size_t at = 0; at < bytes.size(); at += 13) {
        Bytes changed = bytes;
        // Flips a single bit, the smallest damage there is, at every 13th byte.
        changed[at] ^= 0x10;
        EXPECT_EQ(read_undo_journal(changed.data(), changed.size()).error, DiscError::torn_journal) << at;
    }
    // A count far past what the bytes hold, with a checksum that matches.
    Bytes hostile(bytes.begin(), bytes.begin() + 16);
    hostile.insert(hostile.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    // Without a matching checksum the journal would be rejected for that alone, and the count
    // would not be put to the test. The four bytes go on the end in little-endian order.
    uint32_t crc = sector_edc(hostile.data(), hostile.size());
    for (int i = 0; i < 4; ++i)
        hostile.push_back(uint8_t(crc >> (8 * i)));
    EXPECT_EQ(read_undo_journal(hostile.data(), hostile.size()).error, DiscError::torn_journal);
}

// What a plan overwrites, taken from the image before it: each sector it
// writes inside the file, none past its end.
TEST(UndoJournal, APlanUndoHoldsTheOldBytesOfEverySectorItWritesInsideTheImage)
{
    BuiltDisc built = build_disc(test_disc());
    Bytes image = as_raw(built);
    std::unique_ptr<DiscImage> disc = open_bytes(image);
    FileSystem fs = read_file_system(*disc);
    // 40000 bytes need 20 sectors, so part of the plan writes inside the image and part beyond its
    // end.
    ReplacePlan plan = plan_replace(*disc, fs, {{"/D.DAT", random_bytes(40000, 9)}}); // past the end
    ASSERT_EQ(plan.error, DiscError::none) << plan.detail;
    // Taken from the source before the plan is applied; afterwards the old bytes would be gone.
    PlanUndo undo = plan_undo(plan, 0, disc->source(0));
    ASSERT_EQ(undo.error, DiscError::none);
    EXPECT_EQ(undo.journal.size_before, image.size());
    size_t inside = 0;
    for (const SectorWrite& w : plan.writes)
        inside += w.offset < image.size();
    // Guards the test itself: if no write lay beyond the old end, the count of records would not
    // show that such writes are left out.
    ASSERT_LT(inside, plan.writes.size()) << "the file grows the image";
    ASSERT_EQ(undo.journal.records.size(), inside);
    Bytes after = image;
    VectorTarget target(after);
    ASSERT_EQ(apply_plan(plan, {&target}), DiscError::none);
    for (const UndoRecord& r : undo.journal.records) {
        std::copy(r.old_bytes.begin(), r.old_bytes.end(), after.begin() + long(r.offset));
        EXPECT_TRUE(std::equal(r.old_bytes.begin(), r.old_bytes.end(), image.begin() + long(r.offset)));
    }
    // Sectors added at the end have no old bytes and so no record. Cutting the image back to its
    // former size is what removes them, and without it the comparison would fail.
    after.resize(size_t(undo.journal.size_before));
    EXPECT_TRUE(after == image) << "the journal puts the image back";
}

TEST(ReplaceForm2, AnInterleavedFileTakesFormOneAndFormTwoSectorsAsGiven)
{
    TestDisc layout = test_disc();
    // Two sectors, the same number as the new content, so the file stays where it is.
    layout.files.push_back({"/E.STR", random_bytes(2 * FORM2_DATA_SIZE, 5), FileForm::interleaved, 4, 0});
    BuiltDisc built = build_disc(layout);
    Bytes image = as_raw(built);
    uint32_t e_lba = built.lba_of.at("/E.STR");
    // The submode lacks the Form 2 bit here and has it in the next sector, which is how the two
    // forms are told apart within one file.
    Bytes video = raw_sector(0, random_bytes(FORM1_DATA_SIZE, 6), SUBMODE_DATA | SUBMODE_VIDEO, 4);
    Bytes audio = raw_sector(0, random_bytes(FORM2_DATA_SIZE, 7), SUBMODE_FORM2 | SUBMODE_AUDIO, 4);
    // Both kinds come to 2336 bytes after the 16 bytes of sync and header. In Form 1 these are 8
    // of subheader, 2048 of data, 4 of EDC and 276 of ECC.
    Bytes content = concat({Bytes(video.begin() + 16, video.end()), Bytes(audio.begin() + 16, audio.end())});
    Edited e = replace_in(image, {{"/E.STR", content}});
    ASSERT_EQ(e.plan.error, DiscError::none) << e.plan.detail;
    EXPECT_EQ(content_of(e.image, "/E.STR"), content);
    EXPECT_EQ(differing(image, e.image, RAW_SECTOR_SIZE), run(e_lba, 2)); // the size is as it was
    Sector first = sector_of(e.image, e_lba), second = sector_of(e.image, e_lba + 1);
    EXPECT_EQ(first.kind, SectorKind::mode2_form1);
    EXPECT_EQ(second.kind, SectorKind::mode2_form2);
    EXPECT_EQ(check_sector(first), SectorState::valid);
    EXPECT_EQ(check_sector(second), SectorState::valid);
}

TEST(ReplaceForm2, ASectorLeftAsItWasKeepsItsBadCheckData)
{
    BuiltDisc built = build_disc(test_disc());
    Bytes image = as_raw(built);
    uint32_t b = built.lba_of.at("/DIR/B.BIN");
    // In a Form 1 sector the data ends at byte 2072 and the EDC at 2076, so byte 2100 lies in the
    // ECC. The content still reads as before while the sector's check fails.
    image[(b + 1) * RAW_SECTOR_SIZE + 2100] ^= 0xFF; // B's second sector: its ECC damaged
    Bytes content = content_of(image, "/DIR/B.BIN");
    std::fill(content.begin(), content.begin() + 2048, 0x55); // only its first sector changes
    Edited e = replace_in(image, {{"/DIR/B.BIN", content}});
    ASSERT_EQ(e.plan.error, DiscError::none);
    // The size is unchanged, so DIR's record is not written either. The next line shows that the
    // damaged sector was not repaired in passing.
    EXPECT_EQ(differing(image, e.image, RAW_SECTOR_SIZE), std::vector<uint32_t>{b});
    EXPECT_EQ(check_sector(sector_of(e.image, b + 1)), SectorState::bad);
}

// ---- A disc whose audio tracks follow its data track

// The disc of test_disc() in game.bin, with an audio track after it: in a
// file of its own, or in game.bin too.
struct AudioDisc {
    // Members are initialised in the order they are declared, so built has to stay before bin,
    // which is made from it.
    BuiltDisc built = build_disc(test_disc());
    Bytes bin = as_raw(built);
    Bytes audio = random_bytes(RAW_SECTOR_SIZE * 300, 21);
    std::unique_ptr<DiscImage> disc;
    FileSystem fs;

    // Fills disc and fs, which are empty until then. The files must come in the order of the
    // sheet's FILE lines, since sources are matched to them by position.
    void open(const std::string& sheet, std::vector<Bytes> files)
    {
        ParsedCue cue = parse_cue(sheet.data(), sheet.size());
        ASSERT_EQ(cue.error, DiscError::none);
        std::vector<std::unique_ptr<ByteSource>> sources;
        for (const Bytes& f : files)
            sources.push_back(memory(f));
        OpenedDisc opened = open_cue_disc(cue.sheet, std::move(sources));
        ASSERT_EQ(opened.error, DiscError::none) << opened.detail;
        disc = std::move(opened.disc);
        fs = read_file_system(*disc);
        ASSERT_EQ(fs.error, DiscError::none);
    }
};

// Each track after the data track in a file of its own: the data track
// grows at its file's end, and those tracks keep their bytes and start later.
TEST(ReplaceTracks, GrowingPastTheDataTrackMovesTheAudioTracksInTheirOwnFiles)
{
    AudioDisc a;
    std::string sheet = cue_sheet("game.bin", {"t2.bin"});
    a.open(sheet, {a.bin, a.audio});
    uint32_t track2 = a.disc->tracks()[1].lba;
    // Twenty sectors, far more than the gap's 6, so the file has to go past the end of the data
    // track.
    Bytes content = random_bytes(20 * 2048, 5);
    ReplacePlan grown = plan_replace(*a.disc, a.fs, {{"/A.DAT", content}});
    ASSERT_EQ(grown.error, DiscError::none) << grown.detail;
    ASSERT_TRUE(grown.files[0].moved());
    uint32_t old_end = uint32_t(a.bin.size() / RAW_SECTOR_SIZE);
    // The later tracks move by as much as the data track grows: a file placed right at the old end
    // shifts them by 20 sectors.
    EXPECT_EQ(grown.later_tracks_shift, grown.files[0].new_lba + 20 - old_end);
    Bytes data = a.bin, audio = a.audio;
    VectorTarget data_target(data), audio_target(audio);
    ASSERT_EQ(apply_plan(grown, {&data_target, &audio_target}), DiscError::none);
    EXPECT_TRUE(audio == a.audio);
    AudioDisc after;
    // The same sheet serves for the grown files. Its times count from the start of each file, so
    // track 2 starts later simply because game.bin is longer.
    after.open(sheet, {data, audio});
    EXPECT_EQ(after.disc->tracks()[1].lba, track2 + grown.later_tracks_shift);
    EXPECT_EQ(content_of(data, "/A.DAT"), content);
    EXPECT_EQ(check_disc(*after.disc, 1).bad, 0u);

    // Into the gap it still goes, moving no track.
    ReplacePlan gap = plan_replace(*a.disc, a.fs, {{"/A.DAT", random_bytes(5 * 2048, 5)}});
    ASSERT_EQ(gap.error, DiscError::none) << gap.detail;
    EXPECT_EQ(gap.later_tracks_shift, 0u);
    // Source 0 is game.bin, so the audio file gets no write.
    for (const SectorWrite& w : gap.writes)
        EXPECT_EQ(w.source, 0u);
}

// An audio track in the data track's own file would be overwritten: refused.
TEST(ReplaceTracks, GrowingIntoATrackOfTheSameFileIsRefused)
{
    AudioDisc a;
    uint32_t data_sectors = uint32_t(a.bin.size() / RAW_SECTOR_SIZE);
    auto msf = [](uint32_t lba) {
        char text[16];
        std::snprintf(text, sizeof text, "%02u:%02u:%02u", lba / 4500, lba / 75 % 60, lba % 75);
        return std::string(text);
    };
    // Track 2's pregap begins right behind the data track's last sector, so in this file there is
    // no room for the data to grow.
    std::string sheet = "FILE \"game.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
                        "  TRACK 02 AUDIO\r\n    INDEX 00 " + msf(data_sectors) + "\r\n    INDEX 01 " +
                        msf(data_sectors + 150) + "\r\n";
    Bytes both = a.bin;
    both.insert(both.end(), a.audio.begin(), a.audio.end());
    a.open(sheet, {both});
    ASSERT_EQ(a.disc->tracks().size(), 2u);
    ReplacePlan refused = plan_replace(*a.disc, a.fs, {{"/A.DAT", random_bytes(20 * 2048, 5)}});
    EXPECT_EQ(refused.error, DiscError::tracks_follow_data);
    // The message has to name the track that is in the way, which the error code alone does not.
    EXPECT_NE(refused.detail.find("track 2 follows it in the same file"), std::string::npos) << refused.detail;
    EXPECT_TRUE(refused.writes.empty());
}

// ---- libcdio's readers on the edited image

TEST(ReplaceTools, IsoInfoListsEveryOtherFileWhereItWasAndIsoReadTheNewContent)
{
    SKIP_WITHOUT(ISO_INFO, ISO_READ);
    BuiltDisc built = build_disc(test_disc());
    Bytes iso = as_iso(built);
    ScratchDir dir;
    write_file(dir / "before.iso", iso);
    std::map<std::string, Listed> before =
        parse_listing(run_tool("iso-info --no-header -l -i before.iso", dir.path));

    // A needs 5 sectors and goes into the gap, B needs 2 and stays, and D needs 12 and goes past
    // the end, so one edit takes in files that move and one that does not.
    std::map<std::string, Bytes> contents = {{"/A.DAT", random_bytes(5 * 2048 - 7, 300)},
                                             {"/DIR/B.BIN", random_bytes(2500, 301)},
                                             {"/D.DAT", random_bytes(12 * 2048, 302)}};
    std::vector<Replacement> edit;
    for (auto& c : contents)
        edit.push_back({c.first, c.second});
    Edited e = replace_in(iso, edit);
    ASSERT_EQ(e.plan.error, DiscError::none) << e.plan.detail;
    write_file(dir / "after.iso", e.image);
    std::string listing = run_tool("iso-info --no-header -l -i after.iso", dir.path);
    std::map<std::string, Listed> after = parse_listing(listing);

    std::unique_ptr<DiscImage> disc;
    FileSystem fs = file_system_of(e.image, disc);
    expect_same_listing(fs, after, "iso-info");
    ASSERT_EQ(after.size(), before.size()) << listing;
    for (auto& l : before) {
        // A changed file is looked up in the plan by its lower-case path, as the listing has it.
        // The plan gives the expected LBA for it, and the listing from before gives it for the
        // rest.
        auto changed = std::find_if(e.plan.files.begin(), e.plan.files.end(),
                                    [&](const FileChange& c) { return lower(c.path) == l.first; });
        uint32_t lba = changed == e.plan.files.end() ? l.second.lba : changed->new_lba;
        // operator[] adds an entry with LBA 0 for a path that is gone, so a lost file shows up as
        // a mismatch.
        EXPECT_EQ(after[l.first].lba, lba) << l.first;
    }
    for (auto& c : contents) {
        // The old out.bin goes first, so content left by the previous file cannot be taken for
        // this one's.
        run_tool("rm -f out.bin && iso-read -i after.iso -e " + shell_word(lower(c.first)) + " -o out.bin",
                 dir.path);
        EXPECT_TRUE(read_file(dir / "out.bin") == c.second) << c.first;
    }
}

// A volume genisoimage made, with its own layout: the files replaced where
// it put them, and a Joliet volume, whose second tree would still name the
// old extents, refused.
TEST(ReplaceTools, AGenisoimageVolumeEditedAsIsoInfoAndIsoReadSeeIt)
{
    SKIP_WITHOUT(GENISOIMAGE, ISO_INFO, ISO_READ);
    ScratchDir dir;
    std::map<std::string, Bytes> files = {{"/small.bin", random_bytes(3000, 400)},
                                          {"/sub/middle.dat", random_bytes(20000, 401)},
                                          {"/sub/last.txt", random_bytes(100, 402)}};
    for (auto& f : files) {
        // Cuts the path at its last '/': "/sub/middle.dat" gives "tree/sub", and "/small.bin"
        // leaves just "tree".
        run_tool("mkdir -p " + shell_word("tree" + f.first.substr(0, f.first.rfind('/'))), dir.path);
        write_file(dir / ("tree" + f.first), f.second);
    }
    for (bool joliet : {false, true}) {
        SCOPED_TRACE(joliet ? "joliet" : "xa");
        run_tool(std::string("rm -f volume.iso && genisoimage -quiet -l -allow-lowercase -XA ") +
                     (joliet ? "-J " : "") + "-o volume.iso tree",
                 dir.path);
        Bytes iso = read_file(dir / "volume.iso");
        std::map<std::string, Listed> before =
            parse_listing(run_tool("iso-info --no-header -l -i volume.iso", dir.path));
        // small.bin has 2 sectors and now needs 25, so it must move. middle.dat goes from 10
        // sectors to 1 and stays.
        Bytes grown = random_bytes(50000, 403), shrunk = random_bytes(10, 404);
        Edited e = replace_in(iso, {{"/small.bin", grown}, {"/sub/middle.dat", shrunk}});
        if (joliet) {
            EXPECT_EQ(e.plan.error, DiscError::cannot_replace);
            EXPECT_NE(e.plan.detail.find("Joliet"), std::string::npos) << e.plan.detail;
            EXPECT_TRUE(e.image == iso);
            // The refused image equals the input, so there is no edited volume to read back.
            continue;
        }
        ASSERT_EQ(e.plan.error, DiscError::none) << e.plan.detail;
        EXPECT_TRUE(e.plan.files[0].moved());
        EXPECT_FALSE(e.plan.files[1].moved());
        write_file(dir / "after.iso", e.image);
        std::map<std::string, Listed> after =
            parse_listing(run_tool("iso-info --no-header -l -i after.iso", dir.path));
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(after["/small.bin"].lba, e.plan.files[0].new_lba);
        EXPECT_EQ(after["/sub/last.txt"].lba, before["/sub/last.txt"].lba);
        EXPECT_EQ(after["/sub"].lba, before["/sub"].lba);
        // The expected contents are updated in place, so the loop below reads last.txt too and
        // shows that its bytes survived the edit.
        files["/small.bin"] = grown;
        files["/sub/middle.dat"] = shrunk;
        for (auto& f : files) {
            run_tool("rm -f out.bin && iso-read -i after.iso -e " + shell_word(f.first) + " -o out.bin",
                     dir.path);
            EXPECT_TRUE(read_file(dir / "out.bin") == f.second) << f.first;
        }
    }
}

} // namespace
