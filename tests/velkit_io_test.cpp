// velkit against what stands at its inputs and outputs: names that are
// links, FIFOs and devices, standard output that cannot be written, inputs
// without an end (pipes, /dev/zero) and inputs larger than memory.
#include <gtest/gtest.h>

#include "velkit_support.h"

namespace {

const char* const EXISTS = "already exists; nothing written (-f replaces it)";

// Any name already at an output, of whatever kind, is an existing output:
// nothing is written through a link, and a FIFO is not opened (where today
// it would wait for a reader forever: `timeout` ends such a run with 124).
TEST(VelkitIo, AnyNameAtAnOutputIsAnExistingOutput)
{
    struct Case {
        const char* name;
        const char* setup;      // in the scratch directory, beside a.bin and x.cmp
        std::vector<std::string> args;
        const char* output;     // as the refusal names it
        const char* not_made;   // a file a write would have made ("" for none)
    };
    const Case cases[] = {
        {"dangling link", "ln -s gone/target a.bin.cmp && mkdir gone", {"pack", "a.bin"},
         "a.bin.cmp", "gone/target"},
        {"dangling link in --out-dir", "mkdir -p o && ln -s ../made o/x", {"unpack", "--out-dir", "o", "x.cmp"},
         "o/x", "made"},
        {"link to a missing directory", "ln -s nowhere/x x", {"unpack", "x.cmp"}, "x", ""},
        {"FIFO", "mkfifo a.bin.cmp", {"pack", "a.bin"}, "a.bin.cmp", ""},
        {"FIFO, command-less", "mkfifo a.bin.cmp", {"a.bin"}, "a.bin.cmp", ""},
        {"device", "", {"unpack", "-o", "/dev/null", "x.cmp"}, "/dev/null", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir / "a.bin", random_bytes(500, 1, 8));
        write_file(dir / "x.cmp", encode(Bytes(300, 7)));
        ASSERT_EQ(run_shell(c.setup, dir.path).status, 0);
        std::string args;
        for (const std::string& a : c.args)
            args += " " + sh_quote(a);
        RunResult r = run_shell("timeout 60 " + velkit_command() + args + " </dev/null", dir.path);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, "its output '" + std::string(c.output) + "' " + EXISTS)) << r.err;
        if (*c.not_made != '\0') {
            EXPECT_FALSE(exists(dir / c.not_made));
        }
    }
}

// With -f a link is written through as before: the file it names is made.
TEST(VelkitIo, ForceStillWritesThroughALink)
{
    ScratchDir dir;
    Bytes plain = random_bytes(500, 2, 8);
    write_file(dir / "a.bin", plain);
    run_shell("mkdir gone && ln -s gone/target a.bin.cmp", dir.path);
    RunResult r = run_velkit({"pack", "-f", "a.bin"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "gone/target"), encode(plain));
}

// Whatever velkit prints to standard output is checked, down to the flush
// and close at exit: a report, a listing or a JSON line that is lost makes
// the run fail with a message, where it used to end with status 0.
TEST(VelkitIo, AWriteToStandardOutputThatFailsIsTheRunsError)
{
    ScratchDir dir;
    write_file(dir / "a.bin", random_bytes(3000, 3, 16));
    ASSERT_EQ(run_velkit({"pack", "a.bin"}, dir.path).status, 0);
    // A listing far longer than the C library's buffer fails while it is
    // written, not at the end, and still says why.
    write_file(dir / "long.bin", random_bytes(200000, 5, 16));
    ASSERT_EQ(run_velkit({"pack", "long.bin"}, dir.path).status, 0);
    const char* const runs[] = {
        "scan --json a.bin", "scan a.bin", "list a.bin.cmp", "list --json a.bin.cmp", "list long.bin.cmp",
        "list --json long.bin.cmp",
        "check --json a.bin.cmp", "check a.bin.cmp", "pack -f a.bin", "-V", "--help", "help scan",
        "-f a.bin.cmp",
    };
    for (const char* run : runs) {
        SCOPED_TRACE(run);
        RunResult r = run_shell(velkit_command() + " " + run + " >/dev/full", dir.path);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, "velkit: cannot write to standard output (No space left on device)\n"))
            << r.err;
    }
    // Nothing printed, nothing lost; and -c's data already has its file's error.
    RunResult quiet = run_shell(velkit_command() + " pack -q -f a.bin >/dev/full", dir.path);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    RunResult data = run_shell(velkit_command() + " unpack -c a.bin.cmp >/dev/full", dir.path);
    EXPECT_EQ(data.status, 1);
    EXPECT_EQ(data.err, "error: 'a.bin.cmp': cannot write to standard output (No space left on "
                        "device)\ntotal: 1 file, 1 with errors\n");
}

// An input that comes only in order (a pipe, /dev/zero) is read as far as
// the command can use it: a stream up to the longest stream of the most
// content the encoders take, an image up to 1 GiB, the bytes before an
// offset as an image's. Under 2-3 GB of address space, reading on to the end
// as before ended each run out of memory instead.
TEST(VelkitIo, APipeOrDeviceIsReadOnlyAsFarAsTheCommandCanUseIt)
{
    const std::string stream_limit =
        "read from a pipe or device, it goes on past 33554432 bytes, the most velkit reads of a "
        "stream there (save it to a file)";
    const std::string image_limit =
        "read from a pipe or device, it goes on past 1073741824 bytes, the most velkit reads of an "
        "image there (save it to a file)";
    const std::string endless_stream = "(printf '\\001'; exec cat /dev/zero) | ";
    struct Case {
        const char* name;
        std::string feed; // before velkit on the shell line
        std::string args;
        std::string error;
    };
    const Case cases[] = {
        {"check /dev/zero", "", "check /dev/zero",
         "'/dev/zero': not compressed (its first byte is 0x00, not 0x01)"},
        {"list /dev/zero", "", "list /dev/zero", "'/dev/zero': not compressed (its first byte is not 0x01)"},
        {"check of an endless stream", endless_stream, "check -", "(standard input): " + stream_limit},
        {"list of an endless stream", endless_stream, "list -", "(standard input): " + stream_limit},
        {"unpack of an endless stream", endless_stream, "unpack -o out -", "(standard input): " + stream_limit},
        {"an endless stream at an offset", "(head -c 100 /dev/zero; printf '\\001'; exec cat /dev/zero) | ",
         "check --offset 100 -", "(standard input): " + stream_limit},
        {"an offset past the image limit", "", "unpack --offset 0x40000001 /dev/zero",
         "'/dev/zero': " + image_limit},
        {"scan /dev/zero", "", "scan /dev/zero", "'/dev/zero': " + image_limit},
    };
    std::string limit = sanitized() ? "" : "ulimit -v 3000000 && ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        RunResult r = run_shell(limit + c.feed + velkit_command() + " " + c.args, dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "error: " + c.error + "\n")) << r.err;
        EXPECT_FALSE(exists(dir / "out"));
    }

    // What is within the limits is read as from a file, and the help says them.
    ScratchDir dir;
    Bytes plain = random_bytes(5000, 4, 16);
    write_file(dir / "a.cmp", encode(plain));
    RunResult r = run_shell("(head -c 3000 /dev/urandom; cat a.cmp; exec cat /dev/zero) | " + velkit_command() +
                                " unpack --offset 3000 -o out -",
                            dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "out"), plain);
    r = run_shell("cat a.cmp | " + velkit_command() + " check -", dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    // A regular file that says it is empty, as /proc's do, is read to its end.
    r = run_shell("cat /proc/version > version && " + velkit_command() +
                      " pack -q -o v.cmp /proc/version && " + velkit_command() + " unpack -q v.cmp",
                  dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "v"), read_file(dir / "version"));
    for (const char* command : {"unpack", "list", "check", "scan", "insert"}) {
        r = run_velkit({"help", command}, dir.path);
        EXPECT_TRUE(contains(r.out, "stream up to 33554432 bytes")) << command;
        EXPECT_TRUE(contains(r.out, "an image up to 1073741824 bytes")) << command;
    }
}

// The command-less form decides pack or unpack from no more than the
// longest stream: a 20 GB file, plain or starting with the marker, is
// packed, which refuses it, where reading it whole ended in std::bad_alloc
// and std::terminate (status 134) under 4 GB of address space.
TEST(VelkitIo, TheCommandLessFormDecidesWithoutReadingAHugeInputWhole)
{
    if (sanitized())
        GTEST_SKIP() << "the sanitizers' shadow memory does not fit under ulimit -v";
    for (const char* start : {"", "printf '\\001' | dd of=big.bin conv=notrunc status=none && "}) {
        SCOPED_TRACE(start);
        ScratchDir dir;
        ASSERT_EQ(run_shell(std::string("truncate -s 20G big.bin && ") + start + "true", dir.path).status, 0);
        RunResult r = run_shell("ulimit -v 4000000 && exec " + velkit_command() + " --out-dir o big.bin", dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "error: 'big.bin': too large to pack: over 16777215 bytes, the most the format "
                         "holds\n");
        EXPECT_FALSE(exists(dir / "o"));
    }
}

// Out of memory anywhere, outside any one file's work as well (reading a
// budgets or scan file that never ends), is a clean failure, never
// std::terminate.
TEST(VelkitIo, OutOfMemoryAnywhereIsACleanFailure)
{
    if (sanitized())
        GTEST_SKIP() << "the sanitizers' shadow memory does not fit under ulimit -v";
    ScratchDir dir;
    write_file(dir / "a.bin", random_bytes(500, 5, 8));
    for (const char* run : {"pack --budgets /dev/zero a.bin", "unpack --from-scan /dev/zero --out-dir o"}) {
        SCOPED_TRACE(run);
        RunResult r = run_shell("ulimit -v 2000000 && exec " + velkit_command() + " " + run, dir.path);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_FALSE(contains(r.err, "terminate")) << r.err;
        EXPECT_TRUE(contains(r.err, "velkit: ")) << r.err;
    }
}

} // namespace
