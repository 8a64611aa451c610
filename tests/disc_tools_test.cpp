// The disc library against readers others wrote: volumes that genisoimage
// makes from generated files, listed and read by libcdio's iso-info,
// iso-read and cd-info, and raw images that bchunk converts back. The test
// images the library's own tests build are listed by the same readers, which
// checks the builder and the library together. Each test skips, saying so,
// where a tool is missing (.ci/run installs them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "disc/velpack_disc.h"
#include "disc_builder.h"
#include "disc_tools.h"
#include "support.h"

namespace {

using namespace velpack;

// An open error is recorded without ending the test, since a function returning a value cannot use
// ASSERT. The pointer may then be null, so callers assert on it before using it.
std::unique_ptr<DiscImage> open_bytes(const Bytes& bytes)
{
    OpenedDisc opened = open_disc(memory(bytes));
    EXPECT_EQ(opened.error, DiscError::none) << disc_error_message(opened.error);
    return std::move(opened.disc);
}

// ---- A folder of generated files made into a volume by genisoimage

struct GeneratedFile {
    std::string path; // from the folder, '/' separated
    Bytes data;
};

std::vector<GeneratedFile> generated_files()
{
    // The sizes sit around the 2048-byte sector: 0 bytes, exactly one sector, one byte more (two
    // sectors), and 4096 * 3 + 1 = 12289 bytes, which needs seven. Each file has its own seed, so
    // bytes read from the wrong file do not match.
    std::vector<GeneratedFile> files{
        {"/empty.bin", {}},
        {"/exact.bin", random_bytes(2048, 1)},
        {"/one_more.bin", random_bytes(2049, 2)},
        {"/Large.DAT", random_bytes(5 << 20, 3)},
        {"/NoExtension", random_bytes(100, 4)},
        {"/Sub/Upper.TXT", random_bytes(3000, 5)},
        {"/Sub/Deeper/MixedCase.txt", random_bytes(7, 6)},
        {"/Sub/Deeper/Deepest/Level3.Bin", random_bytes(4096 * 3 + 1, 7)},
    };
    // A directory record takes 33 bytes plus its name, here at least 33 + 14 = 47, so 150 of them
    // need over 7050 bytes where a sector has 2048.
    for (int i = 0; i < 150; ++i) { // more records than one sector holds
        std::string name = "entry_" + std::to_string(1000 + i) + ".txt";
        files.push_back({"/big/" + name, Bytes(name.begin(), name.end())});
    }
    return files;
}

struct VolumeKind {
    const char* name;
    const char* options; // beside -l -allow-lowercase, which keep the names as they are
    // What has_xa must be for each entry of the volume; the options have to agree with it.
    bool xa;
};

const VolumeKind VOLUME_KINDS[] = {
    {"xa", "-XA", true},
    {"xa_and_rock_ridge", "-XA -R", true},
    {"plain", "", false},
};

class GenisoimageVolume : public ::testing::TestWithParam<VolumeKind> {
protected:
    void SetUp() override
    {
        // The macro returns from SetUp, and gtest then leaves out the test body, so the tests
        // below can count on a volume that was made and opened. The ASSERT lines further down stop
        // a test in the same way.
        SKIP_WITHOUT(GENISOIMAGE, ISO_INFO);
        files = generated_files();
        for (const GeneratedFile& f : files) {
            std::string path = dir / ("tree" + f.path);
            // The generated paths begin with '/', so "tree" + "/Sub/Upper.TXT" needs no separator.
            // The parent folders must exist before the file is written.
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            write_file(path, f.data);
        }
        image_path = dir / "volume.iso";
        run_tool(std::string("genisoimage -quiet -l -allow-lowercase -V VELTOOLS ") +
                     GetParam().options + " -o " + shell_word(image_path) + " tree",
                 dir.path);
        image = read_file(image_path);
        disc = open_bytes(image);
        ASSERT_TRUE(disc);
        fs = read_file_system(*disc);
        ASSERT_EQ(fs.error, DiscError::none) << fs.detail;
        EXPECT_EQ(fs.warnings, std::vector<std::string>());
    }

    // The paths the folder holds, files and directories.
    std::vector<std::string> folder_paths() const
    {
        // Each '/' after the leading one ends the name of a folder: "/Sub/Deeper/MixedCase.txt"
        // gives "/Sub" and "/Sub/Deeper". The search starts at 1 so that the root is not added as
        // an empty path.
        std::vector<std::string> paths;
        for (const GeneratedFile& f : files)
            for (size_t slash = f.path.find('/', 1); slash != std::string::npos;
                 slash = f.path.find('/', slash + 1))
                paths.push_back(f.path.substr(0, slash));
        for (const GeneratedFile& f : files)
            paths.push_back(f.path);
        // A folder comes up once for each file below it, and unique removes only neighbours that
        // are equal, so the sort has to come first. Callers compare with a sorted list as well.
        std::sort(paths.begin(), paths.end());
        paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
        return paths;
    }

    ScratchDir dir;
    std::vector<GeneratedFile> files;
    std::string image_path;
    Bytes image;
    std::unique_ptr<DiscImage> disc;
    FileSystem fs;
};

// Names are checked against the folder, and positions and sizes against iso-info. Both are needed:
// parse_listing lowers the names, so only the folder can show that their case was kept.
TEST_P(GenisoimageVolume, ListsThePathsLbasAndSizesIsoInfoLists)
{
    std::vector<std::string> paths;
    for (const DiscEntry& e : fs.entries) {
        paths.push_back(e.path);
        EXPECT_EQ(e.has_xa, GetParam().xa) << e.path;
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, folder_paths()); // the names as the folder has them, case and all

    std::string listing = run_tool("iso-info --no-header -l -i " + shell_word(image_path), dir.path);
    std::map<std::string, Listed> listed = parse_listing(listing);
    // Compared on its own so that a listing line the parser did not recognise, or two paths that
    // became one in lower case, shows up together with the raw text.
    EXPECT_EQ(listed.size(), folder_paths().size()) << listing;
    expect_same_listing(fs, listed, "iso-info");

    // Makes sure the volume really has a directory longer than one sector; otherwise the 150
    // entries would not test reading past the first.
    const DiscEntry* big = find_entry(fs, "/big").entry;
    ASSERT_NE(big, nullptr);
    EXPECT_GT(big->sectors, 1u);
    EXPECT_EQ(fs.volume.volume_id, "VELTOOLS");
    // The volume's size is counted in 2048-byte blocks, so it must equal the length of the .iso in
    // such blocks.
    EXPECT_EQ(fs.volume.volume_space, image.size() / FORM1_DATA_SIZE);
}

TEST_P(GenisoimageVolume, ReadsTheBytesIsoReadReadsAndTheFilesHold)
{
    SKIP_WITHOUT(ISO_READ);
    for (const GeneratedFile& f : files) {
        FoundEntry found = find_entry(fs, f.path);
        ASSERT_NE(found.entry, nullptr) << f.path;
        FileBytes ours = read_entry(*disc, *found.entry, 64 << 20);
        ASSERT_EQ(ours.error, DiscError::none) << f.path;
        EXPECT_EQ(ours.bytes, f.data) << f.path;
        // iso-read takes the names as it lists them.
        run_tool("iso-read -i " + shell_word(image_path) + " -e " + shell_word(lower(f.path)) + " -o out.bin",
                 dir.path);
        // ours.bytes was just found equal to the generated data, so this comparison ties together
        // the library, iso-read and the file that went in.
        EXPECT_EQ(read_file(dir / "out.bin"), ours.bytes) << f.path;
    }
    // Found whatever the case it is asked in.
    EXPECT_NE(find_entry(fs, "/SUB/DEEPER/MIXEDCASE.TXT;1").entry, nullptr);
    // Backslashes in place of slashes and a missing leading slash must still lead to an entry.
    EXPECT_NE(find_entry(fs, "sub\\deeper\\mixedcase.txt").entry, nullptr);
}

// cd-info's track list: "  1: 00:02:00  000000 XA     true   no", the
// lead-out as track 170.
struct ListedTrack {
    unsigned number;
    uint32_t lba;
    std::string type;
};

std::vector<ListedTrack> parse_tracks(const std::string& text)
{
    // The time column is matched but not kept; the sector number after it becomes the LBA. The
    // sample line above gives {1, 0, "XA"}: 00:02:00 is sector 0 because disc times count the 150
    // sectors, two seconds, before it. Lines of the file listing have no such time after a number
    // and a colon, so they are passed over.
    static const std::regex track(R"(^\s*(\d+): \d\d:\d\d:\d\d\s+(\d+)\s+(\S+).*$)");
    std::vector<ListedTrack> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, track))
            out.push_back({unsigned(std::stoul(m[1])), uint32_t(std::stoul(m[2])), m[3]});
    }
    return out;
}

// One run prints both the track list and the file listing, so the same text can go to parse_tracks
// and to parse_listing.
std::string cd_info(const std::string& cue, const std::string& cwd)
{
    return run_tool("cd-info --no-header --no-device-info --iso9660 --cue-file " + shell_word(cue), cwd);
}

// iso-info takes no raw image; cd-info reads one through its sheet.
TEST_P(GenisoimageVolume, WrappedIntoRawSectorsBchunkAndCdInfoReadItAlike)
{
    SKIP_WITHOUT(BCHUNK, CD_INFO);
    // The .iso's listing is the reference for both raw layouts: wrapping changes the bytes around
    // each sector's data, not the sector's number.
    std::string iso_listing = run_tool("iso-info --no-header -l -i " + shell_word(image_path), dir.path);
    for (TrackMode mode : {TrackMode::mode2_2352, TrackMode::mode1_2352}) {
        SCOPED_TRACE(track_mode_name(mode));
        Bytes raw = wrapped_in_raw_sectors(image, mode);
        write_file(dir / "volume.bin", raw);
        // INDEX 01 at 00:00:00 makes the first sector of the .bin LBA 0, as it is in the .iso.
        std::string cue = std::string("FILE \"volume.bin\" BINARY\n  TRACK 01 ") +
                          track_mode_name(mode) + "\n    INDEX 01 00:00:00\n";
        write_file(dir / "volume.cue", Bytes(cue.begin(), cue.end()));

        // The loop runs twice in one folder, so the old back01.iso is removed first; left there,
        // it could pass for the output of a second run that wrote nothing.
        run_tool("rm -f back01.iso && bchunk volume.bin volume.cue back", dir.path);
        EXPECT_TRUE(read_file(dir / "back01.iso") == image) << "bchunk's .iso is not genisoimage's";

        // The library reads the raw image, with and without its sheet, as
        // cd-info and as the .iso.
        ParsedCue sheet = parse_cue(cue.data(), cue.size());
        ASSERT_EQ(sheet.error, DiscError::none);
        std::vector<std::unique_ptr<ByteSource>> sources;
        // One source for the sheet's single FILE. It is pushed because a unique_ptr cannot be
        // copied out of a braced list.
        sources.push_back(memory(raw));
        OpenedDisc from_cue = open_cue_disc(sheet.sheet, std::move(sources));
        ASSERT_EQ(from_cue.error, DiscError::none) << from_cue.detail;
        auto bare = open_bytes(raw);
        ASSERT_TRUE(bare);
        std::string raw_listing = cd_info("volume.cue", dir.path);
        EXPECT_EQ(parse_listing(raw_listing), parse_listing(iso_listing)) << raw_listing;
        for (const DiscImage* d : {from_cue.disc.get(), bare.get()}) {
            // The bare image comes without a sheet, so here the mode has to be recognised from the
            // bytes of the sectors themselves.
            EXPECT_EQ(d->tracks()[0].mode, mode);
            FileSystem raw_fs = read_file_system(*d);
            ASSERT_EQ(raw_fs.error, DiscError::none) << raw_fs.detail;
            expect_same_listing(raw_fs, parse_listing(raw_listing), "cd-info");
            for (const GeneratedFile& f : files) {
                FoundEntry found = find_entry(raw_fs, f.path);
                ASSERT_NE(found.entry, nullptr) << f.path;
                EXPECT_EQ(read_entry(*d, *found.entry, 64 << 20).bytes, f.data) << f.path;
            }
            DiscCheck check = check_disc(*d, 2);
            // Asking for as many valid sectors as the disc has is stricter than asking for no bad
            // ones: it leaves no sector in some other state.
            EXPECT_EQ(check.valid, d->sector_count());
            EXPECT_EQ(check.bad, 0u);
        }

        std::vector<ListedTrack> tracks = parse_tracks(raw_listing);
        // The one data track and the lead-out.
        ASSERT_EQ(tracks.size(), 2u) << raw_listing;
        EXPECT_EQ(tracks[0].lba, 0u);
        // cd-info tells the two sector layouts apart: Mode 2 shows as "XA", Mode 1 as "data", even
        // where the volume's records carry XA attributes.
        EXPECT_EQ(tracks[0].type, mode == TrackMode::mode2_2352 ? "XA" : "data");
        EXPECT_EQ(tracks[1].number, 170u);
        // The lead-out begins right after the last sector, so its LBA is the number of sectors.
        EXPECT_EQ(tracks[1].lba, bare->sector_count());
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, GenisoimageVolume, ::testing::ValuesIn(VOLUME_KINDS),
                         CaseName());

// ---- The test images the library's own tests build, read by the same
// readers

TestDisc builder_disc()
{
    TestDisc d;
    d.files.push_back({"/SYSTEM.CNF", {'B', 'O', 'O', 'T', '\n'}});
    d.files.push_back({"/EMPTY.DAT", {}});
    d.files.push_back({"/DATA/EXACT.BIN", random_bytes(2048, 1)});
    d.files.push_back({"/DATA/LARGE.BIN", random_bytes(3 << 20, 2)});
    d.files.push_back({"/DATA/Mixed.Txt", random_bytes(5000, 3)});
    // The Form 2, interleaved and CD-DA files are whole multiples of FORM2_DATA_SIZE, so none ends
    // in a partly filled sector. Their file numbers 1, 2 and 3 differ, so a mix-up between records
    // would show.
    d.files.push_back({"/MOVIE/INTRO.STR", random_bytes(FORM2_DATA_SIZE * 5, 4), FileForm::form2, 1});
    d.files.push_back({"/MOVIE/VOICE.XA", random_bytes(FORM2_DATA_SIZE * 3, 5), FileForm::interleaved, 2});
    d.files.push_back({"/MOVIE/TRACK.DA", random_bytes(FORM2_DATA_SIZE * 2, 6), FileForm::cdda, 3});
    d.files.push_back({"/A/B/C/DEEP.BIN", random_bytes(10, 7)});
    // No file path implies this directory, so it has to be named by itself.
    d.empty_directories.push_back("/NOTHING");
    // Sixty records of at least 33 + 11 = 44 bytes come to 2640, so /MANY needs more than one
    // sector.
    for (int i = 0; i < 60; ++i)
        d.files.push_back({"/MANY/FILE" + std::to_string(100 + i) + ".BIN",
                           random_bytes(10 + i, uint32_t(i + 10))});
    return d;
}

TEST(OwnTestImages, IsoInfoListsTheBuildersLbasSizesAndForms)
{
    SKIP_WITHOUT(ISO_INFO);
    TestDisc layout = builder_disc();
    BuiltDisc built = build_disc(layout);
    Bytes iso = as_iso(built);
    ScratchDir dir;
    write_file(dir / "own.iso", iso);
    std::string listing = run_tool("iso-info --no-header -l -i own.iso", dir.path);
    std::map<std::string, Listed> listed = parse_listing(listing);

    // The builder put every file and directory where the reader finds it.
    std::map<std::string, uint32_t> built_lbas;
    // The root is left out because parse_listing drops "." and "..", the only records that would
    // name it.
    for (auto& p : built.lba_of)
        if (p.first != "/")
            built_lbas[lower(p.first)] = p.second;
    std::map<std::string, uint32_t> listed_lbas;
    for (auto& p : listed)
        listed_lbas[p.first] = p.second.lba;
    EXPECT_EQ(listed_lbas, built_lbas) << listing;
    for (const TestFile& f : layout.files) {
        auto it = listed.find(lower(f.path));
        // An ASSERT, since the lines below dereference the iterator.
        ASSERT_NE(it, listed.end()) << f.path;
        std::string columns = it->second.attributes.substr(0, 5);
        switch (f.form) {
        case FileForm::form1: EXPECT_EQ(columns, "----1") << f.path; break;
        case FileForm::form2: EXPECT_EQ(columns, "---2-") << f.path; break;
        case FileForm::interleaved: EXPECT_EQ(columns, "--i--") << f.path; break;
        case FileForm::cdda: EXPECT_EQ(columns, "-a---") << f.path; break;
        case FileForm::directory: break;
        }
        EXPECT_EQ(it->second.file_number, f.file_number) << f.path;
    }

    // And the library reads what the reader reads.
    for (const Bytes& image : {iso, as_raw(built)}) {
        // LBAs count sectors whatever their stored size, so the 2048-byte and the raw form of the
        // disc must both agree with the one listing taken from the .iso.
        auto disc = open_bytes(image);
        ASSERT_TRUE(disc);
        FileSystem fs = read_file_system(*disc);
        ASSERT_EQ(fs.error, DiscError::none) << fs.detail;
        expect_same_listing(fs, listed, "iso-info");
    }
}

std::string msf(uint32_t sectors)
{
    // A second has 75 sectors and a minute 4500, so 5000 becomes "01:06:50". The count starts at
    // 00:00:00, as cue sheet times do, without the two-second offset of disc times. Even the
    // largest uint32_t gives six digits of minutes, 13 bytes with the terminator, so the text
    // fits.
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", sectors / (60 * 75), sectors / 75 % 60,
                  sectors % 75);
    return text;
}

// cd-info reads a sheet's INDEX times as places in one .bin (it puts every
// FILE's tracks at the first file's start), so the disc it checks is one
// .bin: the data track, then two audio tracks, each with a two-second
// INDEX 00 pregap in the file.
TEST(OwnTestImages, CdInfoAndBchunkFindTheTracksOfACueWhereTheLibraryDoes)
{
    SKIP_WITHOUT(CD_INFO, BCHUNK);
    BuiltDisc built = build_disc(builder_disc());
    // The data track's length in sectors, which is also where the first audio bytes begin in the
    // .bin.
    uint32_t data_end = uint32_t(built.sectors.size());
    Bytes audio1 = random_bytes(RAW_SECTOR_SIZE * 400, 21);
    Bytes audio2 = random_bytes(RAW_SECTOR_SIZE * 300, 22);
    Bytes bin = concat({as_raw(built), audio1, audio2});
    std::string cue = "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    for (uint32_t track : {2u, 3u}) {
        // Track 3 starts 400 sectors after track 2 because audio1 is that long. With INDEX 01 150
        // sectors later, track 2 runs from data_end + 150 and track 3 from data_end + 550. These
        // numbers have to change together with the lengths of audio1 and audio2.
        uint32_t start = track == 2 ? data_end : data_end + 400;
        cue += "  TRACK 0" + std::to_string(track) + " AUDIO\n    INDEX 00 " + msf(start) +
               "\n    INDEX 01 " + msf(start + 150) + "\n";
    }
    ScratchDir dir;
    write_file(dir / "game.bin", bin);
    write_file(dir / "game.cue", Bytes(cue.begin(), cue.end()));

    ParsedCue sheet = parse_cue(cue.data(), cue.size());
    ASSERT_EQ(sheet.error, DiscError::none);
    std::vector<std::unique_ptr<ByteSource>> sources;
    sources.push_back(memory(bin));
    OpenedDisc opened = open_cue_disc(sheet.sheet, std::move(sources));
    ASSERT_EQ(opened.error, DiscError::none) << opened.detail;
    const DiscImage& disc = *opened.disc;
    ASSERT_EQ(disc.tracks().size(), 3u);

    std::string info = cd_info("game.cue", dir.path);
    std::vector<ListedTrack> listed = parse_tracks(info);
    // One more than the library's tracks, for the lead-out that cd-info lists last.
    ASSERT_EQ(listed.size(), disc.tracks().size() + 1) << info;
    for (size_t i = 0; i < disc.tracks().size(); ++i) {
        EXPECT_EQ(listed[i].number, disc.tracks()[i].number) << info;
        EXPECT_EQ(listed[i].lba, disc.tracks()[i].lba) << info;
        EXPECT_EQ(listed[i].type == "audio", disc.tracks()[i].mode == TrackMode::audio) << info;
    }
    EXPECT_EQ(listed.back().number, 170u);
    EXPECT_EQ(listed.back().lba, disc.sector_count()) << info;
    FileSystem fs = read_file_system(disc);
    ASSERT_EQ(fs.error, DiscError::none) << fs.detail;
    expect_same_listing(fs, parse_listing(info), "cd-info");

    // bchunk cuts the same tracks out: the data as its 2048-byte sectors,
    // each audio track from its INDEX 01 to where the next track's sectors
    // begin in the file.
    run_tool("bchunk game.bin game.cue back", dir.path);
    EXPECT_TRUE(read_file(dir / "back01.iso") == as_iso(built));
    for (size_t i = 1; i < disc.tracks().size(); ++i) {
        const Track& t = disc.tracks()[i];
        // A track's LBA is its INDEX 01, so the next track's stored pregap is taken off to find
        // where this one's sectors stop. Track 2 ends at data_end + 550 - 150 = data_end + 400,
        // which makes 250 sectors; track 3 ends with the disc after 150.
        uint32_t end = i + 1 < disc.tracks().size()
                           ? disc.tracks()[i + 1].lba - disc.tracks()[i + 1].stored_pregap
                           : disc.sector_count();
        Bytes ours;
        Sector s;
        for (uint32_t lba = t.lba; lba < end; ++lba) {
            ASSERT_EQ(disc.read_sector(lba, s), DiscError::none) << lba;
            ours.insert(ours.end(), s.raw, s.raw + RAW_SECTOR_SIZE);
        }
        // bchunk numbers its files from 01, so index 1 of the track list is back02.cdr.
        EXPECT_TRUE(read_file(dir / ("back0" + std::to_string(i + 1) + ".cdr")) == ours)
            << "track " << t.number;
    }
}

} // namespace
