// velkit disc replace --in-place, its undo journal and disc rollback, and
// the changes a run takes from --manifest and --fit, through the
// executable; on Windows too, under Wine. The kill and full-disk tests run
// velkit under a preloaded library that stops it at a chosen write (Linux
// only: the shim needs LD_PRELOAD and /proc).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "disc/velpack_disc.h"
#include "disc_builder.h"
#include "support.h"
#include "velkit_support.h"

namespace {

using velpack::FileForm;

bool file_exists(const std::string& path)
{
    return std::filesystem::exists(path);
}

struct SmallDisc {
    TestDisc layout;
    BuiltDisc built;
    SmallDisc()
    {
        layout.files.push_back({"/SYSTEM.CNF", {'B', 'O', 'O', 'T', '\n'}});
        layout.files.push_back({"/DATA/TEXT.BIN", random_bytes(5 * 2048, 1)});
        layout.files.push_back({"/DATA/MAP.BIN", random_bytes(3 * 2048 + 100, 2)});
        layout.files.push_back({"/MOVIE/INTRO.STR", random_bytes(velpack::FORM2_DATA_SIZE * 2, 3),
                                FileForm::form2, 1});
        built = build_disc(layout);
    }
};

class VelkitInPlace : public ::testing::Test {
protected:
    ScratchDir dir;
    SmallDisc disc;
    Bytes original;

    void SetUp() override
    {
        original = as_raw(disc.built);
        write_file(dir / "game.bin", original);
        write_file(dir / "smaller.bin", random_bytes(2 * 2048 + 7, 11));
        write_file(dir / "larger.bin", random_bytes(9 * 2048, 12)); // moves, past the end
    }

    RunResult velkit(const std::vector<std::string>& args) { return run_velkit(args, dir.path); }

    // The image the safe save makes of the same change: what in place must give.
    Bytes finished(const std::vector<std::string>& change)
    {
        std::vector<std::string> args{"disc", "replace", "game.bin"};
        args.insert(args.end(), change.begin(), change.end());
        args.insert(args.end(), {"-o", "expected.bin", "-f"});
        RunResult r = velkit(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return read_file(dir / "expected.bin");
    }
};

TEST_F(VelkitInPlace, WritesWhatTheSafeSaveWouldAndLeavesNoJournal)
{
    const std::vector<std::vector<std::string>> changes = {
        {"/DATA/TEXT.BIN", "smaller.bin"},                             // in place, shrinks
        {"/DATA/MAP.BIN", "larger.bin"},                               // moves past the end: the image grows
        {"/DATA/TEXT.BIN", "larger.bin", "/SYSTEM.CNF", "smaller.bin"}, // two at once
    };
    for (const std::vector<std::string>& change : changes) {
        write_file(dir / "game.bin", original);
        Bytes expected = finished(change);
        std::vector<std::string> args{"disc", "replace", "game.bin", "--in-place"};
        args.insert(args.end(), change.begin(), change.end());
        RunResult r = velkit(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, ", in place")) << r.out;
        EXPECT_TRUE(read_file(dir / "game.bin") == expected) << change[0] << " " << change[1];
        EXPECT_FALSE(file_exists(dir / "game.bin.undo"));
        EXPECT_EQ(velkit({"disc", "check", "game.bin"}).status, 0);
    }
    RunResult both = velkit({"disc", "replace", "game.bin", "--in-place", "-o", "x.bin", "/SYSTEM.CNF", "smaller.bin"});
    EXPECT_EQ(both.status, 1);
    EXPECT_TRUE(contains(both.err, "one or the other")) << both.err;
}

// A journal left by a run that stopped once it had written sectors puts the
// image back, for every disc command and for disc rollback; an incomplete
// one is only removed. Made here through the library, as velkit makes it.
TEST_F(VelkitInPlace, AJournalLeftBehindIsRolledBackByTheNextRun)
{
    Bytes expected = finished({"/DATA/MAP.BIN", "larger.bin"});
    ASSERT_GT(expected.size(), original.size());
    velpack::UndoJournal undo;
    undo.size_before = original.size();
    undo.names = {"game.bin"};
    for (size_t at = 0; at < original.size(); at += velpack::RAW_SECTOR_SIZE)
        if (!std::equal(original.begin() + long(at), original.begin() + long(at + velpack::RAW_SECTOR_SIZE),
                        expected.begin() + long(at)))
            undo.records.push_back({at, Bytes(original.begin() + long(at),
                                              original.begin() + long(at + velpack::RAW_SECTOR_SIZE))});
    ASSERT_FALSE(undo.records.empty());
    Bytes journal = velpack::make_undo_journal(undo);
    for (const char* command : {"list", "check", "extract", "replace", "rollback"}) {
        write_file(dir / "game.bin", expected); // as a stopped run may leave it, grown
        write_file(dir / "game.bin.undo", journal);
        std::vector<std::string> args{"disc", command, "game.bin"};
        if (std::string(command) == "extract")
            args.insert(args.end(), {"/SYSTEM.CNF", "-o", "system.out", "-f"});
        if (std::string(command) == "replace")
            args.insert(args.end(), {"/SYSTEM.CNF", "smaller.bin", "--dry-run"});
        RunResult r = velkit(args);
        EXPECT_EQ(r.status, 0) << command << ": " << r.err;
        EXPECT_TRUE(contains(r.err, "rolled back an in-place write that was stopped")) << command << ": " << r.err;
        EXPECT_TRUE(read_file(dir / "game.bin") == original) << command;
        EXPECT_FALSE(file_exists(dir / "game.bin.undo")) << command;
    }
    RunResult clean = velkit({"disc", "rollback", "game.bin"});
    EXPECT_EQ(clean.status, 0);
    EXPECT_TRUE(contains(clean.out, "nothing to roll back")) << clean.out;

    // Torn: the journal ends early, or a byte of it is wrong.
    for (size_t cut : {journal.size() / 2, journal.size() - 1, size_t(3)}) {
        write_file(dir / "game.bin.undo", Bytes(journal.begin(), journal.begin() + long(cut)));
        RunResult r = velkit({"disc", "check", "game.bin"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.err, "removed the incomplete undo journal")) << r.err;
        EXPECT_TRUE(read_file(dir / "game.bin") == original);
        EXPECT_FALSE(file_exists(dir / "game.bin.undo"));
    }
    Bytes flipped = journal;
    flipped[20] ^= 1;
    write_file(dir / "game.bin.undo", flipped);
    EXPECT_TRUE(contains(velkit({"disc", "list", "game.bin"}).err, "removed the incomplete undo journal"));
    EXPECT_TRUE(read_file(dir / "game.bin") == original);
}

#if defined(__linux__)

// Runs velkit with the shim set to act at write `at`; the status is -1 or
// 137 when it was killed.
RunResult shimmed(const std::string& dir, const std::string& mode, long at, const std::string& args)
{
    std::string command = "LD_PRELOAD=" + sh_quote(WRITE_KILL_SHIM) + " VELPACK_SHIM_PREFIX=" +
                          sh_quote(dir + "/game.bin") + " VELPACK_SHIM_MODE=" + mode +
                          " VELPACK_SHIM_AT=" + std::to_string(at) + " " + velkit_command() + " " + args;
    return run_shell(command, dir);
}

bool killed(const RunResult& r)
{
    return r.status == -1 || r.status == 137;
}

// Killed at every write of the run in turn (its journal, each sector, and
// before the journal is removed), the next run leaves the original image or
// the finished one, never a mix of the two.
TEST_F(VelkitInPlace, KilledAtAnyWriteTheNextRunLeavesTheOriginalOrTheFinishedImage)
{
    if (sanitized())
        GTEST_SKIP() << "the sanitizer's runtime must come first; the shim would displace it";
    const std::string change = "/DATA/MAP.BIN larger.bin /DATA/TEXT.BIN smaller.bin";
    Bytes expected = finished({"/DATA/MAP.BIN", "larger.bin", "/DATA/TEXT.BIN", "smaller.bin"});
    size_t originals = 0, finishes = 0;
    bool ran_through = false;
    for (long at = 1; at < 40 && !ran_through; ++at) {
        write_file(dir / "game.bin", original);
        RunResult r = shimmed(dir.path, "kill", at, "disc replace game.bin --in-place " + change);
        ran_through = !killed(r);
        if (ran_through) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_GT(at, 4) << "a journal and several sectors are written one by one";
        } else {
            EXPECT_TRUE(file_exists(dir / "game.bin.undo")) << "killed at write " << at;
        }
        RunResult next = velkit({"disc", "check", "game.bin"});
        EXPECT_EQ(next.status, 0) << "killed at write " << at << ": " << next.err;
        Bytes now = read_file(dir / "game.bin");
        originals += now == original;
        finishes += now == expected;
        EXPECT_TRUE(now == original || now == expected) << "killed at write " << at << ": a mix";
        EXPECT_FALSE(file_exists(dir / "game.bin.undo"));
    }
    EXPECT_TRUE(ran_through);
    EXPECT_GE(originals, 3u);
    EXPECT_GE(finishes, 1u);

    // Killed once every sector is written, before the journal goes: put
    // back to the original, which is whole too.
    write_file(dir / "game.bin", original);
    RunResult late = shimmed(dir.path, "unlink", 0, "disc replace game.bin --in-place " + change);
    EXPECT_TRUE(killed(late)) << late.status << late.err;
    EXPECT_TRUE(read_file(dir / "game.bin") == expected);
    RunResult rolled = velkit({"disc", "rollback", "game.bin"});
    EXPECT_EQ(rolled.status, 0) << rolled.err;
    EXPECT_TRUE(contains(rolled.err, "rolled back")) << rolled.err;
    EXPECT_TRUE(read_file(dir / "game.bin") == original);
}

// A full disk, at the journal or at a sector: a clear message, status 1,
// the image as it was and no journal left.
TEST_F(VelkitInPlace, AFullDiskLeavesTheImageAsItWas)
{
    if (sanitized())
        GTEST_SKIP() << "the sanitizer's runtime must come first; the shim would displace it";
    for (long at : {1, 2, 4}) {
        write_file(dir / "game.bin", original);
        RunResult r = shimmed(dir.path, "enospc", at, "disc replace game.bin --in-place /DATA/MAP.BIN larger.bin");
        EXPECT_EQ(r.status, 1) << at;
        EXPECT_TRUE(contains(r.err, "No space left on device")) << r.err;
        EXPECT_TRUE(contains(r.err, "nothing written")) << r.err;
        EXPECT_TRUE(at == 1 || contains(r.err, "put back as it was")) << r.err;
        EXPECT_TRUE(read_file(dir / "game.bin") == original) << at;
        EXPECT_FALSE(file_exists(dir / "game.bin.undo")) << at;
    }
}

// While another run holds the image (its journal perhaps half written), a
// run neither undoes its journal nor writes: it says so, status 1.
TEST_F(VelkitInPlace, AnImageAnotherRunIsWritingIsLeftAlone)
{
    int held = open((dir / "game.bin").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    write_file(dir / "game.bin.undo", Bytes{'V', 'E', 'L'}); // as the other run has written it so far
    RunResult list = velkit({"disc", "list", "game.bin"});
    EXPECT_EQ(list.status, 1);
    EXPECT_TRUE(contains(list.err, "another run is writing 'game.bin' in place")) << list.err;
    EXPECT_TRUE(file_exists(dir / "game.bin.undo"));
    std::remove((dir / "game.bin.undo").c_str());
    RunResult replace = velkit({"disc", "replace", "game.bin", "--in-place", "/SYSTEM.CNF", "smaller.bin"});
    EXPECT_EQ(replace.status, 1);
    EXPECT_TRUE(contains(replace.err, "another run is writing")) << replace.err;
    EXPECT_FALSE(file_exists(dir / "game.bin.undo"));
    close(held);
    EXPECT_TRUE(read_file(dir / "game.bin") == original);
}

#endif

// A .cue whose audio track is a file of its own: the data track grows at
// its file's end (in place, journaled), and the audio track starts later
// with its bytes as they were.
TEST_F(VelkitInPlace, GrowingTheDataTrackOfACueMovesTheAudioTrackAfterIt)
{
    Bytes audio = random_bytes(2352 * 200, 9);
    write_file(dir / "track2.bin", audio);
    std::string cue = cue_sheet("game.bin", {"track2.bin"});
    write_file(dir / "game.cue", Bytes(cue.begin(), cue.end()));
    const uint32_t track2 = uint32_t(original.size() / 2352) + 150; // after its two-second pregap
    RunResult r = velkit({"disc", "replace", "game.cue", "--in-place", "--json", "/DATA/MAP.BIN", "larger.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t at = r.out.find("\"later_tracks_shift\": ");
    ASSERT_NE(at, std::string::npos) << r.out;
    uint32_t shift = uint32_t(std::stoul(r.out.substr(at + 21)));
    EXPECT_GT(shift, 0u);
    EXPECT_EQ(read_file(dir / "game.bin").size(), original.size() + size_t(shift) * 2352);
    EXPECT_FALSE(file_exists(dir / "game.bin.undo"));
    RunResult list = velkit({"disc", "list", "game.cue"});
    EXPECT_TRUE(contains(list.out, "track 02 AUDIO      lba " + std::to_string(track2 + shift))) << list.out;
    RunResult back = velkit({"disc", "extract", "game.cue", "--track", "2", "-o", "t2.out"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(read_file(dir / "t2.out") == Bytes(audio.begin() + 150 * 2352, audio.end()));
    EXPECT_TRUE(read_file(dir / "track2.bin") == audio);
    RunResult map = velkit({"disc", "extract", "game.cue", "/DATA/MAP.BIN", "-o", "map.out"});
    ASSERT_EQ(map.status, 0) << map.err;
    EXPECT_TRUE(read_file(dir / "map.out") == read_file(dir / "larger.bin"));
    RunResult text = velkit({"disc", "replace", "game.cue", "--dry-run", "/DATA/TEXT.BIN", "larger.bin"});
    EXPECT_TRUE(contains(text.out, "sectors later (their files unchanged)")) << text.out;
}

TEST_F(VelkitInPlace, AManifestAddsChangesAppliedAllOrNone)
{
    std::filesystem::create_directories(dir / "edits/new");
    Bytes text = random_bytes(4000, 40), map = random_bytes(100, 41);
    write_file(dir / "edits/new/text.bin", text);
    write_file(dir / "edits/new/map bin", map);
    std::string manifest = "# the translation's files\n"
                           "/DATA/TEXT.BIN\tnew/text.bin\r\n"
                           "\n"
                           "   /data/map.bin   new/map bin  \n";
    write_file(dir / "edits/list.txt", Bytes(manifest.begin(), manifest.end()));
    RunResult r = velkit({"disc", "replace", "game.bin", "/SYSTEM.CNF", "smaller.bin", "--manifest", "edits/list.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& check : {std::make_pair("/DATA/TEXT.BIN", text), std::make_pair("/DATA/MAP.BIN", map),
                              std::make_pair("/SYSTEM.CNF", read_file(dir / "smaller.bin"))}) {
        RunResult out = velkit({"disc", "extract", "game.bin", check.first, "-o", "out.bin", "-f"});
        ASSERT_EQ(out.status, 0) << out.err;
        EXPECT_TRUE(read_file(dir / "out.bin") == check.second) << check.first;
    }
    // One pair that cannot be applied: none of them is.
    const Bytes now = read_file(dir / "game.bin");
    struct Case {
        const char* manifest;
        const char* error;
    } cases[] = {
        {"/DATA/TEXT.BIN new/text.bin\n/NONE.BIN new/text.bin\n", "NONE.BIN"},
        {"/DATA/TEXT.BIN new/text.bin\n/DATA/MAP.BIN new/missing.bin\n", "missing.bin"},
        {"/DATA/TEXT.BIN new/text.bin\n/DATA/MAP.BIN\n", "line 2 of the manifest"},
    };
    for (const Case& c : cases) {
        write_file(dir / "edits/bad.txt", Bytes(c.manifest, c.manifest + std::strlen(c.manifest)));
        RunResult bad = velkit({"disc", "replace", "game.bin", "--manifest", "edits/bad.txt", "--in-place"});
        EXPECT_EQ(bad.status, 1) << c.manifest;
        EXPECT_TRUE(contains(bad.err, c.error)) << bad.err;
        EXPECT_TRUE(read_file(dir / "game.bin") == now) << c.manifest;
    }
    EXPECT_EQ(velkit({"disc", "replace", "game.bin"}).status, 1); // no pair at all
}

// --fit: the greedy stream where it fits the file's sectors, else the
// smallest, so that the file need not move.
TEST(VelkitReplaceFit, TheSmallestStreamWhereTheGreedyOneWouldMoveTheFile)
{
    ScratchDir dir;
    Bytes plain;
    Bytes greedy, smallest;
    for (size_t rows = 200;; rows += 50) {
        plain = tile_map(rows);
        greedy = encode(plain);
        smallest = smallest_stream(plain);
        if ((greedy.size() + 2047) / 2048 > (smallest.size() + 2047) / 2048)
            break;
        ASSERT_LT(rows, 5000u) << "no tile map whose greedy stream takes more sectors";
    }
    TestDisc layout;
    layout.files.push_back({"/MAP.CMP", random_bytes(smallest.size(), 7)});
    layout.files.push_back({"/SMALL.CMP", random_bytes(greedy.size() + 2048, 8)});
    BuiltDisc built = build_disc(layout);
    write_file(dir / "game.bin", as_raw(built));
    write_file(dir / "map.raw", plain);
    RunResult fit = run_velkit({"disc", "replace", "game.bin", "/MAP.CMP", "map.raw", "/SMALL.CMP", "map.raw",
                                "--fit", "--json"}, dir.path);
    ASSERT_EQ(fit.status, 0) << fit.err;
    EXPECT_TRUE(contains(fit.out, "\"encoder\": \"smallest\"")) << fit.out;
    EXPECT_TRUE(contains(fit.out, "\"encoder\": \"greedy\"")) << fit.out;
    EXPECT_FALSE(contains(fit.out, "\"state\": \"moved\"")) << fit.out;
    RunResult map = run_velkit({"disc", "extract", "game.bin", "/MAP.CMP", "-o", "map.cmp"}, dir.path);
    ASSERT_EQ(map.status, 0) << map.err;
    EXPECT_TRUE(read_file(dir / "map.cmp") == smallest);
    RunResult small = run_velkit({"disc", "extract", "game.bin", "/SMALL.CMP", "-o", "small.cmp"}, dir.path);
    ASSERT_EQ(small.status, 0) << small.err;
    EXPECT_TRUE(read_file(dir / "small.cmp") == greedy);
    RunResult text = run_velkit({"disc", "replace", "game.bin", "/MAP.CMP", "map.raw", "--fit", "--dry-run"}, dir.path);
    EXPECT_TRUE(contains(text.out, "the smallest stream, to fit")) << text.out;
    RunResult packed = run_velkit({"disc", "replace", "game.bin", "/MAP.CMP", "map.raw", "--pack", "--dry-run"}, dir.path);
    EXPECT_TRUE(contains(packed.out, "moved from LBA")) << packed.out;
}

} // namespace
