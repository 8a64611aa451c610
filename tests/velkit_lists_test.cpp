// The files that list velkit's work (a saved scan for --from-scan, a
// budgets file) and the names they carry: read only up to a stated limit,
// out of memory said in words, names that are not UTF-8 kept exact through
// --json, and names shown safely in messages.
#include <gtest/gtest.h>

#include "velkit_support.h"

namespace {

// Under 2 GB of address space, where the sanitizers' shadow memory allows.
std::string memory_limit(const char* kilobytes)
{
    return sanitized() ? "" : std::string("ulimit -v ") + kilobytes + " && ";
}

// An endless list file is refused once past the limit, before it fills the
// memory: a usage error, status 1, nothing written.
TEST(VelkitLists, AnEndlessListFileIsRefusedPastTheLimit)
{
    struct Case {
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        {"unpack --from-scan /dev/zero --out-dir o",
         "velkit: the scan file '/dev/zero': is over 64 MiB, the most velkit reads of such a file"},
        {"list --from-scan /dev/zero", "velkit: the scan file '/dev/zero': is over 64 MiB"},
        {"pack --budgets /dev/zero x.bin",
         "velkit: the budgets file '/dev/zero': is over 64 MiB, the most velkit reads of such a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ScratchDir dir;
        write_file(dir / "x.bin", Bytes(100, 7));
        RunResult r = run_shell(memory_limit("2000000") + "exec " + velkit_command() + " " + c.args,
                                dir.path);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"x.bin"});
    }
    // Under the limit, the same kind of file is read.
    ScratchDir dir;
    std::string text = "{\"file\": \"x.bin\", \"streams\": [{\"offset\": 0}]}\n" +
                       std::string((64 << 20) - 100, ' ');
    write_file(dir / "scan.json", Bytes(text.begin(), text.end()));
    write_file(dir / "x.bin", encode(Bytes(100, 7)));
    RunResult r = run_velkit({"check", "--from-scan", "scan.json"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "checked 'x.bin' at offset 0x0: valid")) << r.out;
}

// A scan file within the limit may still name more streams than the memory
// holds: the run ends with a message and status 1, not with an abort.
TEST(VelkitLists, OutOfMemoryWhilePlanningIsAnErrorNotAnAbort)
{
    if (sanitized())
        GTEST_SKIP() << "the sanitizers' shadow memory does not fit under ulimit -v";
    ScratchDir dir;
    std::string text = "{\"file\": \"x\", \"streams\": [";
    for (int i = 0; i < 2000000; ++i)
        text += i ? ",{\"offset\":0}" : "{\"offset\":0}";
    text += "]}";
    write_file(dir / "many.json", Bytes(text.begin(), text.end()));
    RunResult r = run_shell("ulimit -v 300000 && exec " + velkit_command() +
                                " check --from-scan many.json",
                            dir.path);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "velkit: out of memory; nothing more done")) << r.err;
    EXPECT_FALSE(contains(r.err, "terminate")) << r.err;
}

} // namespace
