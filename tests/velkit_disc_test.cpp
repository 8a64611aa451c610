// velkit's disc commands through the executable, on images the tests build:
// list, extract, check and scan, and a stream inside a file of a disc taken
// by unpack, list and check (--file, and --from-scan of a disc scan); on
// Windows too, under Wine.
#include <gtest/gtest.h>

#include <cstring>

#include "disc_builder.h"
#include "programs/velkit/disc.h"
#include "support.h"
#include "velkit_support.h"

namespace {

using velpack::FileForm;

// A disc whose FIELD.BIN holds, at 0x1000, a stream of several sectors:
// in a raw image its bytes are cut apart by each sector's framing.
struct GameDisc {
    // Members are initialised in the order they are declared, and `stream` encodes `plain`:
    // swapping the two would encode a vector that is not built yet.
    Bytes plain = random_bytes(60000, 5, 16); // a stream of many sectors
    Bytes stream = encode(plain);
    TestDisc layout;
    BuiltDisc built;

    GameDisc()
    {
        // 4096 random bytes fill two sectors of 2048, so the stream starts with the file's third
        // sector. The tail after it makes sure that a reader finds the stream's end by itself and
        // not by the end of the file.
        Bytes field = random_bytes(0x1000, 1);
        field.insert(field.end(), stream.begin(), stream.end());
        Bytes tail = random_bytes(3000, 2);
        field.insert(field.end(), tail.begin(), tail.end());
        // Tests reach into the list by index, 0 for SYSTEM.CNF and 1 for FIELD.BIN, so further
        // files belong at the end.
        layout.files.push_back({"/SYSTEM.CNF", {'B', 'O', 'O', 'T', '\n'}});
        layout.files.push_back({"/DATA/FIELD.BIN", field});
        // The same stream as a whole file, starting at offset 0. Tests that look for it in
        // FIELD.BIN have to rule out that they matched this one.
        layout.files.push_back({"/DATA/TEXT.CMP", stream});
        layout.files.push_back({"/DATA/EMPTY.DAT", {}});
        // Exactly four sectors of Form 2 data with file number 1, the two values the JSON listing
        // is checked for.
        layout.files.push_back({"/MOVIE/INTRO.STR", random_bytes(velpack::FORM2_DATA_SIZE * 4, 3),
                              FileForm::form2, 1});
        // Last, as the image is made from the finished list; tests then take the sector of each
        // file or directory from `built`.
        built = build_disc(layout);
    }
};

class VelkitDisc : public ::testing::Test {
protected:
    ScratchDir dir;
    GameDisc disc;

    // Runs before each test, so every one starts from untouched images and may rewrite game.bin.
    // Both files hold the same disc, once as bare data sectors and once as raw sectors of 2352
    // bytes.
    void SetUp() override
    {
        write_file(dir / "game.iso", as_iso(disc.built));
        write_file(dir / "game.bin", as_raw(disc.built, {12, 13, 14, 15}));
    }

    // Runs in the scratch folder, which is why the tests pass bare file names and find the outputs
    // under `dir`.
    RunResult velkit(const std::vector<std::string>& args) { return run_velkit(args, dir.path); }
};

TEST_F(VelkitDisc, ListShowsEveryFileWithItsSectorsAndForm)
{
    // Both kinds of image must give the same listing, so nothing in the loop depends on which one
    // is read.
    for (const char* image : {"game.iso", "game.bin"}) {
        RunResult r = velkit({"disc", "list", image});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const TestFile& f : disc.layout.files)
            EXPECT_TRUE(contains(r.out, f.path)) << image << ": " << f.path;
        EXPECT_TRUE(contains(r.out, "volume 'TESTDISC'")) << r.out;
        RunResult j = velkit({"disc", "list", "--json", image});
        ASSERT_EQ(j.status, 0) << j.err;
        std::string lba = std::to_string(disc.built.lba_of["/DATA/FIELD.BIN"]);
        // One string for path, LBA and size together, so that the numbers are known to belong to
        // this file. It also fixes the order and spacing of the JSON fields.
        EXPECT_TRUE(contains(j.out, "\"path\": \"/DATA/FIELD.BIN\", \"lba\": " + lba + ", \"size\": " +
                                        std::to_string(disc.layout.files[1].data.size())))
            << j.out;
        EXPECT_TRUE(contains(j.out, "\"path\": \"/MOVIE/INTRO.STR\"")) << j.out;
        EXPECT_TRUE(contains(j.out, "\"sectors\": 4, \"form\": \"2\", \"file_number\": 1")) << j.out;
        EXPECT_TRUE(contains(j.out, "{\"type\": \"total\"")) << j.out;
    }
}

TEST_F(VelkitDisc, ExtractMirrorsTheTreeAndKeepsWhatIsThere)
{
    // With no path given the whole disc is taken, and the folders of the disc appear below `out`.
    RunResult r = velkit({"disc", "extract", "game.bin", "--out-dir", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "out/DATA/FIELD.BIN"), disc.layout.files[1].data);
    EXPECT_EQ(read_file(dir / "out/SYSTEM.CNF"), disc.layout.files[0].data);
    EXPECT_TRUE(read_file(dir / "out/DATA/EMPTY.DAT").empty());
    // A Form 2 file comes out as whole sectors after their sync and header.
    Bytes movie = read_file(dir / "out/MOVIE/INTRO.STR");
    Bytes raw = read_file(dir / "game.bin");
    size_t lba = disc.built.lba_of["/MOVIE/INTRO.STR"];
    ASSERT_EQ(movie.size(), 4 * velpack::XA_SECTOR_SIZE);
    EXPECT_TRUE(std::equal(movie.begin(), movie.end(), raw.begin() + lba * 2352 + 16 + 0 * 2352,
                           [](uint8_t, uint8_t) { return true; }));
    // Sector by sector, because the extracted sectors lie end to end while those in the image are
    // 2352 bytes apart. The 16 skipped at each are the sync and header: the second is compared
    // with the image from (lba + 1) * 2352 + 16.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(0, std::memcmp(movie.data() + i * velpack::XA_SECTOR_SIZE,
                                 raw.data() + (lba + i) * 2352 + 16, velpack::XA_SECTOR_SIZE));

    // Again: nothing replaced without -f, and the run says so.
    write_file(dir / "out/SYSTEM.CNF", {'m', 'i', 'n', 'e'});
    // The name is given in lower case, yet the file it meets is out/SYSTEM.CNF: lookup ignores
    // case and the output takes the disc's spelling.
    RunResult again = velkit({"disc", "extract", "game.bin", "/system.cnf", "--out-dir", "out"});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(contains(again.err, "already exists")) << again.err;
    // The status alone would not show whether the file had been replaced before the error came.
    EXPECT_EQ(read_file(dir / "out/SYSTEM.CNF"), (Bytes{'m', 'i', 'n', 'e'}));
    RunResult forced = velkit({"disc", "extract", "-f", "game.bin", "/system.cnf", "--out-dir", "out"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(read_file(dir / "out/SYSTEM.CNF"), disc.layout.files[0].data);

    // One file to a name of its own; a Form 2 file from an .iso cannot be whole.
    RunResult one = velkit({"disc", "extract", "game.iso", "/DATA/TEXT.CMP", "-o", "text.cmp"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(read_file(dir / "text.cmp"), disc.stream);
    // An .iso has only 2048 bytes of each sector, so the rest of a Form 2 sector is not there to
    // extract. The command must fail instead of writing a shortened file.
    RunResult form2 = velkit({"disc", "extract", "game.iso", "/MOVIE", "--out-dir", "iso"});
    EXPECT_EQ(form2.status, 1);
    EXPECT_TRUE(contains(form2.err, "need a raw")) << form2.err;
    RunResult missing = velkit({"disc", "extract", "game.iso", "/NONE.BIN"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(contains(missing.err, "'/NONE.BIN'")) << missing.err;
}

TEST_F(VelkitDisc, CheckCountsSectorsAndNamesTheBadOnes)
{
    RunResult clean = velkit({"disc", "check", "game.bin"});
    EXPECT_EQ(clean.status, 0) << clean.err;
    // Zero EDC is counted apart from both valid and bad, and the run still ends with status 0.
    size_t total = disc.built.sectors.size();
    EXPECT_TRUE(contains(clean.out, std::to_string(total) + " sectors: " + std::to_string(total - 4) +
                                        " valid, 4 zero EDC, 0 bad")) << clean.out;
    Bytes raw = read_file(dir / "game.bin");
    // Byte 500 of a sector lies in its data, so the stored EDC no longer fits the content.
    raw[30 * 2352 + 500] ^= 1;
    // Byte 14 holds the frame number in BCD. Sector 31 has the address 00:02:31, and 0x31 ^ 0x20 =
    // 0x11 turns it into 00:02:11, the address of sector 11. The damage is in the address and not
    // in the data, so this sector tries the comparison of a header with the sector's place in the
    // image.
    raw[31 * 2352 + 14] ^= 0x20; // a header that names another address
    write_file(dir / "bad.bin", raw);
    RunResult bad = velkit({"disc", "check", "--json", "bad.bin"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(contains(bad.out, "\"bad\": 2")) << bad.out;
    EXPECT_TRUE(contains(bad.out, "\"bad_lbas\": [30, 31]")) << bad.out;
    // The same damage in text form and with -j 3: the sectors must still be named in rising order,
    // here on the error stream.
    RunResult text = velkit({"disc", "check", "-j", "3", "bad.bin"});
    EXPECT_TRUE(contains(text.err, "bad sectors (LBA): 30, 31")) << text.err;
}

TEST_F(VelkitDisc, ScanFindsAStreamAcrossSectorsAtItsOffsetInTheFile)
{
    // Scans the image as plain bytes, for the comparison further down; `disc scan` goes through
    // the files instead.
    RunResult flat = velkit({"scan", "--greedy-only", "--json", "game.bin"});
    RunResult r = velkit({"disc", "scan", "--json", "game.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string field = "\"path\": \"/DATA/FIELD.BIN\"";
    ASSERT_TRUE(contains(r.out, field)) << r.out;
    // Cut down to the single line of FIELD.BIN. TEXT.CMP has a stream of the same sizes, and a
    // search of the whole output could be met by parts of both.
    std::string line = r.out.substr(r.out.find(field));
    line = line.substr(0, line.find('\n'));
    EXPECT_TRUE(contains(line, "{\"offset\": 4096, \"stream_bytes\": " + std::to_string(disc.stream.size()) +
                                   ", \"output_bytes\": 60000"))
        << line;
    // The flat scan of the raw image cannot see it whole: it spans sectors.
    EXPECT_FALSE(contains(flat.out, "\"output_bytes\": 60000")) << flat.out;

    // And the scan names it for unpack, which takes it out of the file.
    write_file(dir / "scan.json", Bytes(r.out.begin(), r.out.end()));
    // The saved scan is all that unpack gets: images, files and offsets come from it. It runs in
    // the same folder as the scan did, so the relative name of the image still leads to it.
    RunResult unpacked = velkit({"unpack", "--from-scan", "scan.json", "--out-dir", "streams"});
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    // An output is named by the path on the disc, an @ and the offset in hex, which keeps several
    // streams of one file apart.
    EXPECT_EQ(read_file(dir / "streams/DATA/FIELD.BIN@0x1000.bin"), disc.plain);
    EXPECT_EQ(read_file(dir / "streams/DATA/TEXT.CMP@0x0.bin"), disc.plain);

    RunResult text = velkit({"disc", "scan", "game.iso"});
    EXPECT_TRUE(contains(text.out, "'game.iso' /DATA/FIELD.BIN:")) << text.out;
    // Files in which nothing was found are left out of the text, so a long disc does not fill the
    // screen with empty entries.
    EXPECT_FALSE(contains(text.out, "/SYSTEM.CNF")) << text.out; // no streams there
}

TEST_F(VelkitDisc, StreamsInsideAFileOfTheDiscByPath)
{
    for (const char* image : {"game.iso", "game.bin"}) {
        // Three spellings of a path are tried in this loop: lower case without the leading slash,
        // the plain form, and one with the version ;1. Offsets are given in hex here and in
        // decimal for unpack.
        RunResult check = velkit({"check", image, "--file", "data/field.bin", "--offset", "0x1000"});
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_TRUE(contains(check.out, "/DATA/FIELD.BIN at offset 0x1000: valid")) << check.out;
        RunResult list = velkit({"list", image, "--file", "/DATA/TEXT.CMP"});
        EXPECT_EQ(list.status, 0) << list.err;
        // The output takes its name from the image, so the second pass does not meet the file of
        // the first.
        RunResult unpack = velkit({"unpack", image, "--file", "/DATA/FIELD.BIN;1", "--offset", "4096",
                                   "-o", std::string(image) + ".out"});
        EXPECT_EQ(unpack.status, 0) << unpack.err;
        EXPECT_EQ(read_file(dir / (std::string(image) + ".out")), disc.plain);
    }
    struct Refused {
        std::vector<std::string> args;
        const char* says;
    };
    // Each mistake has a message of its own. Offset 0x10 is inside the file but among the random
    // bytes before the stream, while 0x100000 is past the end; a directory and a Form 2 file exist
    // but cannot be read as a stream's file.
    const Refused refused[] = {
        {{"check", "game.bin", "--file", "/NOPE.BIN"}, "no file '/NOPE.BIN' on the disc"},
        {{"check", "game.bin", "--file", "/DATA"}, "a directory"},
        {{"check", "game.bin", "--file", "/MOVIE/INTRO.STR"}, "form 2 file"},
        {{"check", "game.bin", "--file", "/DATA/FIELD.BIN", "--offset", "0x10"}, "no compressed stream"},
        {{"check", "game.bin", "--file", "/DATA/FIELD.BIN", "--offset", "0x100000"}, "past its end"},
    };
    for (const Refused& c : refused) {
        RunResult r = velkit(c.args);
        EXPECT_EQ(r.status, 1) << c.says;
        EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    }
    // With two images it would be unclear which one holds the path, so the command refuses instead
    // of using the first.
    RunResult two = velkit({"check", "game.bin", "game.iso", "--file", "/DATA/TEXT.CMP"});
    EXPECT_EQ(two.status, 1);
    EXPECT_TRUE(contains(two.err, "--file PATH names a file inside one disc IMAGE")) << two.err;
}

TEST_F(VelkitDisc, ACueSheetWithAnAudioTrack)
{
    // 300 sectors of 2352 bytes. Audio sectors carry no EDC, so check has to count them as
    // unchecked and still succeed.
    write_file(dir / "track2.bin", random_bytes(2352 * 300, 9));
    std::string cue = cue_sheet("game.bin", {"track2.bin"});
    write_file(dir / "game.cue", Bytes(cue.begin(), cue.end()));
    RunResult list = velkit({"disc", "list", "game.cue"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_TRUE(contains(list.out, "track 02 AUDIO")) << list.out;
    RunResult check = velkit({"disc", "check", "game.cue"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_TRUE(contains(check.out, "300 unchecked")) << check.out;
    // The audio track from its INDEX 01 (two seconds in) to its end.
    RunResult track = velkit({"disc", "extract", "game.cue", "--track", "2", "--out-dir", "tracks"});
    ASSERT_EQ(track.status, 0) << track.err;
    Bytes audio = read_file(dir / "track2.bin");
    // Two seconds at 75 sectors each are 150 sectors, or 352800 bytes, half of the track file.
    // What comes before INDEX 01 is the pregap and stays out of the output.
    EXPECT_EQ(read_file(dir / "tracks/track02.bin"), Bytes(audio.begin() + 150 * 2352, audio.end()));
    RunResult no_track = velkit({"disc", "extract", "game.cue", "--track", "5"});
    EXPECT_EQ(no_track.status, 1);
    EXPECT_TRUE(contains(no_track.err, "no track 5")) << no_track.err;
    // The message has to be about the folder and not about a file that cannot be opened, which
    // shows that the name itself is judged.
    std::string outside = "FILE \"../game.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n";
    write_file(dir / "outside.cue", Bytes(outside.begin(), outside.end()));
    RunResult refused = velkit({"disc", "list", "outside.cue"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.err, "outside its own folder")) << refused.err;
    // The raw track by itself: random bytes with a length that fits whole sectors, so its size
    // alone must not pass for a disc.
    RunResult not_disc = velkit({"disc", "list", "track2.bin"});
    EXPECT_EQ(not_disc.status, 1);
    EXPECT_TRUE(contains(not_disc.err, "not a disc image")) << not_disc.err;
}

TEST_F(VelkitDisc, ReplaceByNameInPlaceOrMovedAndNothingElseChanges)
{
    // Kept for comparing sector by sector later; the dry run must leave exactly these bytes too.
    const Bytes before = read_file(dir / "game.bin");
    size_t text_lba = disc.built.lba_of["/DATA/TEXT.CMP"];
    // Smaller content: in place, only its sectors and its directory's change.
    Bytes smaller = random_bytes(3000, 21, 16);
    write_file(dir / "small.txt", smaller);
    // The same command as the real one below except for --dry-run, so the only difference allowed
    // is that the image is not written.
    RunResult dry = velkit({"disc", "replace", "game.bin", "/data/text.cmp", "small.txt", "--pack", "--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_TRUE(contains(dry.out, "nothing written (--dry-run)")) << dry.out;
    EXPECT_EQ(read_file(dir / "game.bin"), before);
    RunResult in_place = velkit({"disc", "replace", "game.bin", "/data/text.cmp", "small.txt", "--pack"});
    ASSERT_EQ(in_place.status, 0) << in_place.err;
    EXPECT_TRUE(contains(in_place.out, "in place at LBA " + std::to_string(text_lba))) << in_place.out;
    Bytes after = read_file(dir / "game.bin");
    ASSERT_EQ(after.size(), before.size());
    size_t dir_lba = disc.built.lba_of["/DATA"];
    for (size_t lba = 0; lba < before.size() / 2352; ++lba) {
        bool same = std::equal(before.begin() + lba * 2352, before.begin() + (lba + 1) * 2352, after.begin() + lba * 2352);
        // The directory's sector changes because the record there holds the file's size. Eight
        // sectors give 16384 bytes of room, while 3000 bytes take two sectors even before packing.
        // A change anywhere else, even to the same file's later sectors, fails.
        bool may_change = lba == dir_lba || (lba >= text_lba && lba < text_lba + 8);
        EXPECT_TRUE(same || may_change) << "sector " << lba << " changed";
    }
    // Rewritten sectors need new check values; data written without them would be reported as bad
    // here.
    EXPECT_EQ(velkit({"disc", "check", "game.bin"}).status, 0);
    // Goes through the directory again, so it also proves that the new size was recorded and that
    // the packed stream is whole.
    RunResult back = velkit({"unpack", "game.bin", "--file", "/DATA/TEXT.CMP", "-o", "back.txt"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(read_file(dir / "back.txt"), smaller);

    // Larger content: the file moves alone, and says where; -o leaves the image.
    Bytes larger = random_bytes(200000, 22);
    write_file(dir / "large.bin", larger);
    // A new snapshot, as the replacement above has already changed game.bin. Everything after this
    // must leave the image equal to it.
    const Bytes current = read_file(dir / "game.bin");
    RunResult refused = velkit({"disc", "replace", "game.bin", "/SYSTEM.CNF", "large.bin", "--no-move"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.err, "nothing written")) << refused.err;
    RunResult moved = velkit({"disc", "replace", "game.bin", "/SYSTEM.CNF", "large.bin", "-o", "new.bin"});
    ASSERT_EQ(moved.status, 0) << moved.err;
    EXPECT_TRUE(contains(moved.out, "moved from LBA " + std::to_string(disc.built.lba_of["/SYSTEM.CNF"]))) << moved.out;
    // With -o the result goes to new.bin only; the image that was read must not be touched on the
    // way.
    EXPECT_EQ(read_file(dir / "game.bin"), current);
    RunResult extracted = velkit({"disc", "extract", "new.bin", "/SYSTEM.CNF", "-o", "system.out"});
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(read_file(dir / "system.out"), larger);
    RunResult listed = velkit({"disc", "list", "--json", "new.bin"});
    // The file that did not fit is the only one to move: FIELD.BIN keeps its LBA, which matters to
    // programs that address files by sector.
    std::string field = "\"path\": \"/DATA/FIELD.BIN\", \"lba\": " + std::to_string(disc.built.lba_of["/DATA/FIELD.BIN"]);
    EXPECT_TRUE(contains(listed.out, field)) << listed.out;
    EXPECT_EQ(velkit({"disc", "check", "new.bin"}).status, 0);

    // Refusals change nothing.
    RunResult missing = velkit({"disc", "replace", "game.bin", "/NONE.BIN", "small.txt"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(read_file(dir / "game.bin"), current);
    RunResult form2 = velkit({"disc", "replace", "game.bin", "/MOVIE/INTRO.STR", "small.txt"});
    EXPECT_EQ(form2.status, 1);
    // The sector size in the message tells the user what content a Form 2 file would need.
    EXPECT_TRUE(contains(form2.err, "2336")) << form2.err;
    EXPECT_EQ(read_file(dir / "game.bin"), current);
    // new.bin is left from the step above, so this is an output that exists already, and without
    // -f it is refused.
    RunResult clobber = velkit({"disc", "replace", "game.bin", "/SYSTEM.CNF", "small.txt", "-o", "new.bin"});
    EXPECT_EQ(clobber.status, 1);
    RunResult odd = velkit({"disc", "replace", "game.bin", "/SYSTEM.CNF"});
    EXPECT_EQ(odd.status, 1);
    EXPECT_TRUE(contains(odd.err, "pairs of PATH FILE")) << odd.err;
}

TEST_F(VelkitDisc, InsertAStreamIntoAFileOfTheDisc)
{
    const Bytes before = read_file(dir / "game.bin");
    Bytes edited = disc.plain;
    // One changed byte in 60000 leaves the packed size close to the old one, so the new stream can
    // take the old one's place.
    edited[100] ^= 0x5A; // an edit that packs into the old stream's slot
    write_file(dir / "edited.bin", edited);
    // Without -o the image is edited in place. The offset counts within the file, and the stream's
    // bytes are spread over several raw sectors.
    RunResult r = velkit({"insert", "game.bin", "--file", "/data/field.bin", "--offset", "0x1000", "--fit",
                          "edited.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "into 'game.bin' /DATA/FIELD.BIN at offset 0x1000")) << r.out;
    EXPECT_EQ(velkit({"disc", "check", "game.bin"}).status, 0);
    RunResult back = velkit({"unpack", "game.bin", "--file", "/DATA/FIELD.BIN", "--offset", "0x1000", "-o", "back.bin"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(read_file(dir / "back.bin"), edited);
    // Only the file's own sectors and none other changed.
    Bytes after = read_file(dir / "game.bin");
    ASSERT_EQ(after.size(), before.size());
    size_t first = disc.built.lba_of["/DATA/FIELD.BIN"];
    // Rounds up to whole sectors: 4096 bytes give 2 and 4097 give 3. Unlike in the replace test
    // the directory's sector is not exempt here, as the file keeps its length and its record has
    // no reason to change.
    size_t count = (disc.layout.files[1].data.size() + 2047) / 2048;
    for (size_t lba = 0; lba < before.size() / 2352; ++lba) {
        bool same = std::equal(before.begin() + lba * 2352, before.begin() + (lba + 1) * 2352, after.begin() + lba * 2352);
        EXPECT_TRUE(same || (lba >= first && lba < first + count)) << "sector " << lba << " changed";
    }
    // Over its slot: nothing written, status 2.
    write_file(dir / "random.bin", random_bytes(200000, 30));
    const Bytes current = read_file(dir / "game.bin");
    RunResult over = velkit({"insert", "game.bin", "--file", "/DATA/FIELD.BIN", "--offset", "0x1000", "random.bin"});
    // Status 2 sets a stream that does not fit apart from the other errors, which end with 1, so a
    // script can react to it.
    EXPECT_EQ(over.status, 2) << over.err;
    EXPECT_EQ(read_file(dir / "game.bin"), current);
}

TEST(VelkitDiscUsage, HelpAndMistakes)
{
    ScratchDir dir;
    RunResult overview = run_velkit({"--help"}, dir.path);
    EXPECT_TRUE(contains(overview.out, "  disc     disc images (.iso, .bin, .cue)")) << overview.out;
    RunResult help = run_velkit({"help", "disc", "scan"}, dir.path);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help.out, "Usage: velkit disc scan [OPTIONS] IMAGE...")) << help.out;
    RunResult none = run_velkit({"disc"}, dir.path);
    EXPECT_EQ(none.status, 1);
    // x.bin does not exist in the scratch folder, so the message shows that the command word is
    // judged before an image is opened.
    RunResult wrong = run_velkit({"disc", "lsit", "x.bin"}, dir.path);
    EXPECT_EQ(wrong.status, 1);
    EXPECT_TRUE(contains(wrong.err, "no such disc command: lsit")) << wrong.err;
    // --out-dir is a real option, but of other disc commands: each one accepts its own set and
    // names the option it refuses.
    RunResult option = run_velkit({"disc", "check", "--out-dir", "o", "x.bin"}, dir.path);
    EXPECT_EQ(option.status, 1);
    EXPECT_TRUE(contains(option.err, "--out-dir is not an option of disc check")) << option.err;
}

// No output is named by a path that climbs out of the folder it goes to,
// whatever a hostile record holds.
TEST(VelkitDiscPaths, OnlyPathsThatStayBelowTheirFolderNameOutputs)
{
    struct Case {
        const char* path;
        bool stays;
    };
    const Case cases[] = {
        {"/DATA/FIELD.BIN", true}, {"/A", true},       {"/A/B/C.DAT;1", true},
        {"/../etc/passwd", false}, {"/DATA/../..", false}, {"/DATA//X", false},
        {"/./X", false},           {"/", false},        {"", false},
        {"/DATA\\..\\X", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(velkit::stays_below(c.path), c.stays) << c.path;
}

} // namespace
