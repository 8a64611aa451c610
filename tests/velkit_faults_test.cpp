// velkit's side of the faults a hostile test pass found, one row each:
// content too large to repack, bounded memory, jobs whose outputs are other
// jobs' inputs, numbers, backslashes in names, and the wording of sizes.
#include <gtest/gtest.h>

#include <cctype>

#include "velkit_support.h"

namespace {

// check on a stream whose content passes the encoders' limit says it
// cannot be repacked, instead of running the encoder on it.
TEST(VelkitFaults, CheckSaysContentOverTheLimitCannotBeRepacked)
{
    ScratchDir dir;
    size_t copies = 16777215 / 275 + 10;
    write_file(dir / "huge.cmp", expanding_stream(copies));
    RunResult r = run_velkit({"check", "--best", "huge.cmp"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "checked 'huge.cmp': valid, " + std::to_string(copies * 275 + 1) +
                                    " bytes decoded, more than the 16777215 bytes the encoders "
                                    "take: it cannot be repacked\n"))
        << r.out;
    EXPECT_FALSE(contains(r.out, "greedy")) << r.out;
}

// pack reads no more than the format's limit and one byte: an endless input
// is that file's error, and the run ends with its total.
TEST(VelkitFaults, PackReadsAnEndlessInputOnlyUpToTheLimit)
{
    ScratchDir dir;
    // Under 1 GB of address space: reading on would end in std::bad_alloc.
    std::string limit = sanitized() ? "" : "ulimit -v 1000000 && ";
    RunResult r = run_shell(limit + "exec " + velkit_command() + " pack -o zero.cmp /dev/zero", dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "error: '/dev/zero': too large to pack: over 16777215 bytes")) << r.err;
    EXPECT_TRUE(contains(r.out, "total: 1 file, 1 with errors")) << r.out;
    EXPECT_FALSE(exists(dir / "zero.cmp"));
}

// Out of memory on one file is that file's error; the others are done and
// the total is printed.
TEST(VelkitFaults, OutOfMemoryOnOneFileLeavesTheOthersDone)
{
    if (sanitized())
        GTEST_SKIP() << "the sanitizers' shadow memory does not fit under ulimit -v";
    ScratchDir dir;
    write_file(dir / "big.cmp", expanding_stream(4000000)); // 1.1 GB of content
    write_file(dir / "small.cmp", encode(Bytes(1000, 9)));
    RunResult r = run_shell("ulimit -v 400000 && exec " + velkit_command() +
                                " unpack --jobs 1 big.cmp small.cmp",
                            dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "error: 'big.cmp': cannot unpack it (out of memory)")) << r.err;
    EXPECT_EQ(read_file(dir / "small"), Bytes(1000, 9));
    EXPECT_TRUE(contains(r.out, "total: 2 files")) << r.out;
    EXPECT_FALSE(exists(dir / "big"));
}

// When one job's output is another job's input, the result must not hang
// on which thread runs first: the job that would write over another input
// is refused, whatever the number of threads.
TEST(VelkitFaults, AnOutputThatIsAnotherInputIsRefusedWithAnyNumberOfThreads)
{
    Bytes big = random_bytes(200000, 11, 16);
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        ScratchDir dir;
        write_file(dir / "big.bin", big);
        write_file(dir / "big.bin.cmp", hex("01 00 41 FF")); // stale
        run_shell("ln -s big.bin.cmp alias.cmp", dir.path);
        RunResult r = run_velkit({"pack", "-f", "--jobs", jobs, "big.bin", "big.bin.cmp"}, dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "error: 'big.bin': its output 'big.bin.cmp' is another input "
                                    "of this run; nothing written"))
            << r.err;
        EXPECT_EQ(read_file(dir / "big.bin.cmp.cmp"), encode(hex("01 00 41 FF")));

        // The same file under another name, by device and inode.
        r = run_velkit({"unpack", "-f", "--jobs", jobs, "alias.cmp", "big.bin.cmp.cmp"}, dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "'big.bin.cmp.cmp': its output 'big.bin.cmp' is the same file "
                                    "as 'alias.cmp', another input"))
            << r.err;
        EXPECT_EQ(read_file(dir / "alias"), hex("41"));
    }
}

struct BadNumber {
    const char* option;
    const char* value;
};

void PrintTo(const BadNumber& c, std::ostream* os)
{
    *os << c.option << " '" << c.value << "'";
}

class VelkitNumbers : public ::testing::TestWithParam<BadNumber> {};

// Only digits, 0x hex and the K and M suffixes: a sign, a space or any other
// letter is a usage error, never a number.
TEST_P(VelkitNumbers, AreUsageErrorsUnlessDigits)
{
    ScratchDir dir;
    write_file(dir / "a.cmp", encode(Bytes(10, 1)));
    BadNumber c = GetParam();
    std::string command = std::string(c.option) == "--offset" ? "unpack" : "pack";
    RunResult r = run_velkit({command, "-f", c.option, c.value, "a.cmp"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, std::string("velkit: ") + c.option + " takes a number")) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists(dir / "a.cmp.cmp"));
    EXPECT_FALSE(exists(dir / "a"));
}

INSTANTIATE_TEST_SUITE_P(Rows, VelkitNumbers,
                         ::testing::Values(BadNumber{"--max-size", " -1"}, BadNumber{"--max-size", "-1"},
                                           BadNumber{"--max-size", "+1000"}, BadNumber{"--max-size", " 1000"},
                                           BadNumber{"--max-size", "1000 "}, BadNumber{"--max-size", "0x"},
                                           BadNumber{"--max-size", "1KB"}, BadNumber{"--max-size", "0x10K"},
                                           BadNumber{"--max-size", "99999999999999999999"},
                                           BadNumber{"--max-size", "20000000000000M"},
                                           BadNumber{"--max-size", ""}, BadNumber{"--offset", " -5"},
                                           BadNumber{"--offset", "1e3"}, BadNumber{"--jobs", "+2"},
                                           BadNumber{"--jobs", "0x2"}, BadNumber{"--jobs", "0"}));

// velkit takes names as the system does: a backslash is part of a name
// here, and the duplicate-output check compares the paths really written.
TEST(VelkitFaults, NamesAreTakenAsTheSystemTakesThem)
{
    ScratchDir dir;
    run_shell("mkdir d", dir.path);
    write_file(dir / "d\\f", Bytes(50, 1));
    write_file(dir / "d/f", Bytes(60, 2));
    RunResult r = run_velkit({"pack", "d\\f", "d/f"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "d\\f.cmp"), encode(Bytes(50, 1)));
    EXPECT_EQ(read_file(dir / "d/f.cmp"), encode(Bytes(60, 2)));

    r = run_velkit({"pack", "--out-dir", "od", "d/f", "./d//f"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "error: './d//f': its output 'od/d/f.cmp' is also that of 'd/f'; "
                                "nothing written"))
        << r.err;
    EXPECT_EQ(read_file(dir / "od/d/f.cmp"), encode(Bytes(60, 2)));
}

// One size for one stream, one wording, singular units, and no
// "Is a directory" for a name that is only the suffix.
TEST(VelkitFaults, MessagesGiveOneSizeInOneWording)
{
    ScratchDir dir;
    run_shell("mkdir d1", dir.path);
    write_file(dir / "d1/.cmp", encode(Bytes(1, 0x41)));
    RunResult r = run_velkit({"unpack", "--out-dir", "od5", "d1/.cmp"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "od5/d1/.cmp.bin"), hex("41"));
    EXPECT_TRUE(contains(r.out, "-> 1 byte\n")) << r.out;
    EXPECT_FALSE(contains(r.err + r.out, "Is a directory"));

    Bytes cut = encode(random_bytes(40, 3));
    cut.resize(cut.size() - 3); // no end code, a code cut off
    write_file(dir / "cut.cmp", cut);
    RunResult unpack = run_velkit({"unpack", "--keep-damaged", "cut.cmp"}, dir.path);
    RunResult check = run_velkit({"check", "--best", "cut.cmp"}, dir.path);
    EXPECT_EQ(unpack.status, 1);
    EXPECT_EQ(check.status, 1);
    std::string size = std::to_string(cut.size());
    EXPECT_TRUE(contains(unpack.out, "'cut.cmp' -> 'cut': " + size + " -> ")) << unpack.out;
    EXPECT_TRUE(contains(check.out, "total: 1 file, " + size + " -> ")) << check.out;
    EXPECT_TRUE(contains(unpack.out, "total: 1 file, " + size + " -> ")) << unpack.out;
    EXPECT_TRUE(contains(check.out, "checked 'cut.cmp': damaged, ")) << check.out;
    EXPECT_FALSE(contains(check.out, "--best saves")) << check.out;
    for (const RunResult* run : {&unpack, &check}) {
        EXPECT_FALSE(contains(run->out + run->err, " 1 bytes")) << run->out;
        std::string all = run->out + run->err;
        for (size_t at = all.find(','); at != std::string::npos; at = all.find(',', at + 1))
            EXPECT_FALSE(at + 1 < all.size() && isdigit(static_cast<unsigned char>(all[at + 1])))
                << "no thousands separators: " << all;
    }

    write_file(dir / "one.cmp", hex("01 00 41 FF"));
    r = run_velkit({"check", "one.cmp"}, dir.path);
    EXPECT_TRUE(contains(r.out, "valid, 1 byte decoded")) << r.out;
}

} // namespace
