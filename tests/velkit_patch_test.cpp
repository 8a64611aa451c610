// velkit's patch commands through the executable: make, apply (and revert)
// and info for PPF and BPS, the checks that refuse another image and write
// nothing, and disc replace --patch, whose patch gives the image replace
// would have written.
#include <gtest/gtest.h>

#include "disc_builder.h"
#include "support.h"
#include "velkit_support.h"

namespace {

// Runs the velkit executable in a scratch folder and judges it by exit status, messages and the
// bytes of the files it leaves. The fixture writes game.bin and edited.bin before each of its
// tests, equal in length, and keeps both in memory as the expected results. Within a test the
// commands build on each other: a patch is made first, then applied, reverted or damaged. The disc
// test stands outside the fixture: it builds its own image, makes patches through replace, then
// has replace write the same images for comparison.
class VelkitPatch : public ::testing::Test {
protected:
    ScratchDir dir;
    Bytes original = random_bytes(300000, 41, 64);
    Bytes modified;

    void SetUp() override
    {
        modified = original;
        // The edits take in the first byte, bytes 5000 to 5099 and the last byte, so a patch has
        // to reach both ends of the image as well as a run inside it. XOR with 1 is sure to change
        // a byte whatever random_bytes put there. The length stays 300000, which the PPF cases
        // need.
        modified[0] ^= 1;
        for (size_t i = 5000; i < 5100; ++i)
            modified[i] = uint8_t(i);
        modified.back() ^= 1;
        write_file(dir / "game.bin", original);
        write_file(dir / "edited.bin", modified);
    }

    // Runs in the scratch folder, so the bare file names in the tests, and the output names velkit
    // picks itself, all land there.
    RunResult velkit(const std::vector<std::string>& args) { return run_velkit(args, dir.path); }
};

TEST_F(VelkitPatch, MadePatchesApplyToTheModifiedImageAndLeaveTheOriginal)
{
    // The first two names choose the format by their ending. The ending .dat names no format, so
    // that pass has to give --format as well.
    for (const char* name : {"fix.ppf", "fix.bps", "fix.dat"}) {
        std::vector<std::string> make = {"patch", "make", "game.bin", "edited.bin", "-o", name};
        if (std::string(name) == "fix.dat") {
            make.push_back("--format");
            make.push_back("bps");
        }
        RunResult made = velkit(make);
        ASSERT_EQ(made.status, 0) << made.err;
        EXPECT_TRUE(contains(made.out, std::string("made '") + name + "'")) << made.out;
        // Each pass writes the same out.bin, so -f is needed from the second one on. The status is
        // asserted before the bytes are compared, because an out.bin from the pass before would
        // already hold the right content.
        RunResult applied = velkit({"patch", "apply", name, "game.bin", "-o", "out.bin", "-f"});
        ASSERT_EQ(applied.status, 0) << applied.err;
        EXPECT_EQ(read_file(dir / "out.bin"), modified) << name;
        EXPECT_EQ(read_file(dir / "game.bin"), original);
    }
    // Without -o: beside the original, .patched before its ending; never over an existing file.
    RunResult first = velkit({"patch", "apply", "fix.bps", "game.bin"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(read_file(dir / "game.patched.bin"), modified);
    // The same command a second time finds the game.patched.bin of the first run, and without -f
    // that is an error which names the file in the way.
    RunResult again = velkit({"patch", "apply", "fix.bps", "game.bin"});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(contains(again.err, "game.patched.bin")) << again.err;
    // A grown image: BPS carries it, PPF refuses and says what does.
    Bytes grown = modified;
    // The image grows from 300000 to 304096 bytes, and resize fills the new tail with the value 7.
    grown.resize(grown.size() + 4096, 7);
    write_file(dir / "grown.bin", grown);
    ASSERT_EQ(velkit({"patch", "make", "game.bin", "grown.bin", "-o", "grow.bps"}).status, 0);
    ASSERT_EQ(velkit({"patch", "apply", "grow.bps", "game.bin", "-o", "grown.out"}).status, 0);
    EXPECT_EQ(read_file(dir / "grown.out"), grown);
    RunResult ppf = velkit({"patch", "make", "game.bin", "grown.bin", "-o", "grow.ppf"});
    EXPECT_EQ(ppf.status, 1);
    EXPECT_TRUE(contains(ppf.err, "make a BPS or VCDIFF patch instead")) << ppf.err;
    // The refusal must not leave a partly written patch behind.
    EXPECT_FALSE(exists(dir / "grow.ppf"));
}

TEST_F(VelkitPatch, AnotherImageIsRefusedWithTheCheckThatFailedUnlessForced)
{
    ASSERT_EQ(velkit({"patch", "make", "game.bin", "edited.bin", "-o", "fix.bps"}).status, 0);
    Bytes other = original;
    // XOR with 0xFF flips every bit, so the byte surely differs. Byte 200000 lies outside the
    // edited places and the length is unchanged, so neither the size nor the bytes the patch
    // replaces give the other image away; it takes a checksum over the whole image.
    other[200000] ^= 0xFF;
    write_file(dir / "other.bin", other);
    RunResult refused = velkit({"patch", "apply", "fix.bps", "other.bin", "-o", "out.bin"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.err, "the original's CRC-32 is")) << refused.err;
    EXPECT_TRUE(contains(refused.err, "nothing written")) << refused.err;
    EXPECT_FALSE(exists(dir / "out.bin"));
    // Forced, BPS still checks its result, which differs at byte 200000.
    RunResult forced = velkit({"patch", "apply", "fix.bps", "other.bin", "-o", "out.bin", "--force"});
    EXPECT_EQ(forced.status, 1);
    EXPECT_TRUE(contains(forced.err, "the result's CRC-32")) << forced.err;
    // The result can be judged only once it has been computed, so this also shows that a failed
    // check at the end leaves no output file.
    EXPECT_FALSE(exists(dir / "out.bin"));
    // A damaged patch: its own CRC-32, whatever --force says.
    Bytes patch = read_file(dir / "fix.bps");
    // Byte 6 lies past the four-byte BPS1 signature, so the file is still recognised as a BPS
    // patch and its checksum has to catch the change. It is applied to the right original, which
    // rules out the other two checks as the cause.
    patch[6] ^= 1;
    write_file(dir / "bad.bps", patch);
    RunResult bad = velkit({"patch", "apply", "bad.bps", "game.bin", "-o", "out.bin", "--force"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(contains(bad.err, "the patch's own checksum is wrong")) << bad.err;
    EXPECT_FALSE(exists(dir / "out.bin"));
}

TEST_F(VelkitPatch, PpfUndoDataRevertsAndInfoShowsEachField)
{
    // --undo stores the original bytes in the patch next to the new ones; the --revert below gets
    // them back from there, since it is given just the patch and the edited image.
    ASSERT_EQ(velkit({"patch", "make", "game.bin", "edited.bin", "-o", "fix.ppf", "--undo", "--description",
                      "English 1.0"}).status, 0);
    RunResult info = velkit({"patch", "info", "fix.ppf"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_TRUE(contains(info.out, "'fix.ppf': PPF 3.0 patch")) << info.out;
    EXPECT_TRUE(contains(info.out, "validation block: yes, undo data: yes")) << info.out;
    EXPECT_TRUE(contains(info.out, "description: English 1.0")) << info.out;
    RunResult back = velkit({"patch", "apply", "fix.ppf", "edited.bin", "--revert"});
    ASSERT_EQ(back.status, 0) << back.err;
    // Without -o the reverted image is named like a patched one, with .reverted before the ending:
    // edited.bin gives edited.reverted.bin.
    EXPECT_EQ(read_file(dir / "edited.reverted.bin"), original);
    // The original is not the patched image: reverting it is refused.
    RunResult wrong = velkit({"patch", "apply", "fix.ppf", "game.bin", "--revert", "-o", "x.bin"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_TRUE(contains(wrong.err, "not this patch's result")) << wrong.err;

    ASSERT_EQ(velkit({"patch", "make", "game.bin", "edited.bin", "-o", "fix.bps", "--description", "meta"}).status, 0);
    // One readable patch and one name that does not exist: the first is still described in the
    // JSON on standard output, the second is named on standard error, and the status becomes 1.
    RunResult json = velkit({"patch", "info", "--json", "fix.bps", "missing.bps"});
    EXPECT_EQ(json.status, 1);
    EXPECT_TRUE(contains(json.out, "\"format\": \"bps\"")) << json.out;
    EXPECT_TRUE(contains(json.out, "\"source_size\": 300000")) << json.out;
    EXPECT_TRUE(contains(json.out, "\"description\": \"meta\"")) << json.out;
    EXPECT_TRUE(contains(json.err, "missing.bps")) << json.err;
    RunResult not_patch = velkit({"patch", "info", "game.bin"});
    EXPECT_EQ(not_patch.status, 1);
    EXPECT_TRUE(contains(not_patch.err, "not a patch")) << not_patch.err;
}

TEST_F(VelkitPatch, UsageErrors)
{
    // Each case pairs a command line with a piece of the message it must give. The patches and the
    // file b named here do not exist in the fresh folder, so the expected messages have to come
    // from the arguments and not from opening files.
    struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"patch", "make", "game.bin", "edited.bin"}, "-o PATCH"},
        {{"patch", "make", "game.bin", "edited.bin", "-o", "fix.zip"}, "--format"},
        {{"patch", "make", "game.bin", "edited.bin", "-o", "fix.bps", "--format", "ips"}, "vcdiff, ppf or bps"},
        {{"patch", "apply", "fix.bps"}, "a PATCH and an ORIGINAL"},
        {{"patch", "apply", "-", "game.bin"}, "not -"},
        {{"patch", "frobnicate"}, "no such patch command"},
        {{"disc", "replace", "game.bin", "/A", "b", "--undo"}, "--patch PATCH"},
        {{"disc", "replace", "game.bin", "/A", "b", "--patch", "p.bps", "-o", "new.bin"}, "--patch writes no image"},
        {{"disc", "replace", "game.bin", "/A", "b", "--patch", "p.bps", "--in-place"}, "one or the other"},
    };
    for (const auto& c : cases) {
        RunResult r = velkit(c.args);
        EXPECT_EQ(r.status, 1) << c.says;
        EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    }
}

TEST(VelkitDiscPatch, ReplaceWithPatchWritesNoImageAndThePatchGivesTheReplacedOne)
{
    ScratchDir dir;
    TestDisc layout;
    layout.files.push_back({"/SYSTEM.CNF", {'B', 'O', 'O', 'T', '\n'}});
    layout.files.push_back({"/DATA/FIELD.BIN", random_bytes(20000, 51)});
    layout.files.push_back({"/DATA/TEXT.DAT", random_bytes(5000, 52)});
    BuiltDisc built = build_disc(layout);
    write_file(dir / "game.bin", as_raw(built, {}));
    const Bytes before = read_file(dir / "game.bin");
    write_file(dir / "small.dat", random_bytes(3000, 53));
    write_file(dir / "tiny.dat", random_bytes(100, 55));
    write_file(dir / "large.dat", random_bytes(60000, 54)); // moves past the end: the image grows
    // The BPS pass puts in large.dat, which makes the image grow; the PPF pass puts in tiny.dat
    // instead, because PPF refuses an image of another length. The comparison goes through
    // std::string to compare the characters and not the pointers.
    for (const char* patch : {"fix.bps", "fix.ppf"}) {
        RunResult r = run_velkit({"disc", "replace", "game.bin", "/DATA/TEXT.DAT", "small.dat", "/SYSTEM.CNF",
                                  patch == std::string("fix.ppf") ? "tiny.dat" : "large.dat", "--patch", patch},
                                 dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, std::string("made '") + patch + "'")) << r.out;
        EXPECT_TRUE(contains(r.out, "the image is left as it is")) << r.out;
        // Checked in each pass, since the second patch and the replace runs below all start from
        // this same game.bin.
        EXPECT_EQ(read_file(dir / "game.bin"), before);
    }
    // The images replace writes, to compare with.
    ASSERT_EQ(run_velkit({"disc", "replace", "game.bin", "/DATA/TEXT.DAT", "small.dat", "/SYSTEM.CNF", "large.dat",
                          "-o", "grown.bin"}, dir.path).status, 0);
    ASSERT_EQ(run_velkit({"disc", "replace", "game.bin", "/DATA/TEXT.DAT", "small.dat", "/SYSTEM.CNF", "tiny.dat",
                          "-o", "same.bin"}, dir.path).status, 0);
    // Makes sure that the growing case really grows; otherwise the BPS comparison below would pass
    // without testing it.
    ASSERT_GT(read_file(dir / "grown.bin").size(), before.size());
    ASSERT_EQ(run_velkit({"patch", "apply", "fix.bps", "game.bin", "-o", "a.bin"}, dir.path).status, 0);
    // The patch was made without writing an image, so equal bytes here show that both ways through
    // replace build the same result.
    EXPECT_EQ(read_file(dir / "a.bin"), read_file(dir / "grown.bin"));
    ASSERT_EQ(run_velkit({"patch", "apply", "fix.ppf", "game.bin", "-o", "b.bin"}, dir.path).status, 0);
    EXPECT_EQ(read_file(dir / "b.bin"), read_file(dir / "same.bin"));
    // An existing patch is left alone without -f.
    RunResult again = run_velkit({"disc", "replace", "game.bin", "/DATA/TEXT.DAT", "small.dat", "--patch", "fix.bps"},
                                 dir.path);
    // fix.bps is left from the loop above, so this run has to stop at the existing file.
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(contains(again.err, "nothing written")) << again.err;
}

} // namespace
