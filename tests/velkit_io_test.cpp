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
    const char* const runs[] = {
        "scan --json a.bin", "scan a.bin", "list a.bin.cmp", "list --json a.bin.cmp",
        "check --json a.bin.cmp", "check a.bin.cmp", "pack -f a.bin", "-V", "--help", "help scan",
        "-f a.bin.cmp",
    };
    for (const char* run : runs) {
        SCOPED_TRACE(run);
        RunResult r = run_shell(velkit_command() + " " + run + " >/dev/full", dir.path);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, "velkit: cannot write to standard output")) << r.err;
    }
    // Nothing printed, nothing lost; and -c's data already has its file's error.
    RunResult quiet = run_shell(velkit_command() + " pack -q -f a.bin >/dev/full", dir.path);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    RunResult data = run_shell(velkit_command() + " unpack -c a.bin.cmp >/dev/full", dir.path);
    EXPECT_EQ(data.status, 1);
    EXPECT_EQ(data.err, "error: 'a.bin.cmp': cannot write to standard output (No space left on "
                        "device)\ntotal: 1 file, 0 -> 0 bytes (-), 1 with errors\n");
}

} // namespace
