// The files that list velkit's work (a saved scan for --from-scan, a
// budgets file) and the names they carry: read only up to a stated limit,
// out of memory said in words, names that are not UTF-8 kept exact through
// --json, and names shown safely in messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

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

// A small image with one stream at 0x800, under `name`.
Bytes image_with_stream(const ScratchDir& dir, const std::string& name, Bytes& plain)
{
    plain = random_bytes(3000, 5, 12);
    Bytes image = random_bytes(0x800 * 4, 9);
    Bytes stream = encode(plain);
    std::copy(stream.begin(), stream.end(), image.begin() + 0x800);
    write_file(dir / name, image);
    return image;
}

// A name that is not UTF-8 (Shift-JIS, as such names are on Linux) goes
// from `scan --json` to `unpack --from-scan` and back to its own file:
// "file" keeps U+FFFD for readers of text, "file_name_bytes" the bytes.
TEST(VelkitLists, ScanJsonKeepsNamesThatAreNotUtf8Exact)
{
    ScratchDir dir;
    const std::string name = "\x82\xa0\x83\x40" "disc.img"; // あァ in Shift-JIS
    Bytes plain;
    image_with_stream(dir, name, plain);
    RunResult r = run_shell(velkit_command() + " scan --greedy-only --json " + sh_quote(name) +
                                " > scan.json",
                            dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes saved = read_file(dir / "scan.json");
    std::string json(saved.begin(), saved.end());
    EXPECT_TRUE(contains(json, "\"file\": \"\\ufffd\\ufffd\\ufffd@disc.img\", \"file_name_bytes\": "
                               "\"\xc2\x82\xc2\xa0\xc2\x83@disc.img\", \"state\": \"scanned\""))
        << json;
    r = run_velkit({"unpack", "--from-scan", "scan.json", "--json"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / (name + "@0x800.bin")), plain);
    EXPECT_TRUE(contains(r.out, "\"output\": \"\\ufffd\\ufffd\\ufffd@disc.img@0x800.bin\", "
                                "\"output_name_bytes\": \"\xc2\x82\xc2\xa0\xc2\x83@disc.img@0x800.bin\""))
        << r.out;

    // A script's copy: Python writes the bytes' characters as \u escapes.
    const std::string copy =
        "[{\"file_name_bytes\": \"\\u0082\\u00a0\\u0083@disc.img\", \"streams\": [{\"offset\": 2048}]}]";
    write_file(dir / "copy.json", Bytes(copy.begin(), copy.end()));
    r = run_velkit({"check", "--from-scan", "copy.json"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    // Past U+00FF the text is no list of bytes.
    const std::string wide = "{\"file_name_bytes\": \"\\u3042\", \"streams\": [{\"offset\": 0}]}";
    write_file(dir / "wide.json", Bytes(wide.begin(), wide.end()));
    r = run_velkit({"check", "--from-scan", "wide.json"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "line 1: \"file_name_bytes\" must be text of the characters U+0000 "
                                "to U+00FF"))
        << r.err;
}

// Every --json line is UTF-8, whatever the names: a byte sequence that
// only looks like UTF-8 (a surrogate, an overlong form, past U+10FFFF) is
// replaced too, and its bytes kept.
TEST(VelkitLists, JsonIsUtf8ForAnyName)
{
    if (!have_python())
        GTEST_SKIP() << "python3 with its json module is not installed";
    ScratchDir dir;
    const std::vector<std::string> names = {"\xed\xa0\x80s.bin", "\xc0\x80o.bin",
                                            "\xf4\x90\x80\x80p.bin", "caf\xc3\xa9.bin"};
    std::string args;
    for (const std::string& name : names) {
        write_file(dir / name, Bytes(500, 3));
        args += " " + sh_quote(name);
    }
    // Strict UTF-8 on the way in; each name's bytes printed in hex.
    RunResult r = run_shell(
        velkit_command() + " pack --json" + args +
            " | python3 -c '\n"
            "import json, sys\n"
            "for line in sys.stdin.buffer:\n"
            "    o = json.loads(line.decode(\"utf-8\"))\n"
            "    if o[\"type\"] == \"file\":\n"
            "        print(o.get(\"file_name_bytes\", o[\"file\"]).encode(\"latin-1\" if "
            "\"file_name_bytes\" in o else \"utf-8\").hex())'",
        dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected;
    for (const std::string& name : names) {
        for (unsigned char c : name) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", c);
            expected += two;
        }
        expected += "\n";
    }
    EXPECT_EQ(r.out, expected);
}

// A NUL in a name from a scan file: the system would cut the name there
// and take another file, and a message would end at it. The stream is
// refused and the whole name shown, escaped.
TEST(VelkitLists, NamesAreShownWholeAndEscapedInMessages)
{
    ScratchDir dir;
    Bytes plain;
    image_with_stream(dir, "disc.img", plain);
    const std::string scan =
        "{\"file\": \"disc.img\\u0000.x\", \"streams\": [{\"offset\": 2048}]}";
    write_file(dir / "scan.json", Bytes(scan.begin(), scan.end()));
    RunResult r = run_velkit({"unpack", "--from-scan", "scan.json"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "error: 'disc.img\\x00.x': no file name holds a NUL byte; nothing "
                                "read or written\n"))
        << r.err;
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"disc.img", "scan.json"}));
    r = run_velkit({"unpack", "--from-scan", "scan.json", "disc.img"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "'disc.img': the scan file 'scan.json' names no stream in it"))
        << r.err;

    // A budgets line and a name on the command line, the same way.
    const std::string budgets = std::string("10 a\0b", 6) + "\nnot a line\x01\n";
    write_file(dir / "slots.txt", Bytes(budgets.begin(), budgets.end()));
    write_file(dir / "a\nb.bin", Bytes(300, 1));
    r = run_velkit({"pack", "--budgets", "slots.txt", "a\nb.bin"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "'slots.txt' line 2: expected 'SIZE PATH', not 'not a line\\x01'"))
        << r.err;
    r = run_velkit({"pack", "a\nb.bin"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "packed 'a\\x0Ab.bin' -> 'a\\x0Ab.bin.cmp': 300 -> ")) << r.out;
}

} // namespace
