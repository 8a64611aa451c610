// What a new user types by mistake or out of habit: a mistyped command word,
// a damaged stream, the messages of the options.
#include <gtest/gtest.h>

#include "velkit_support.h"

namespace {

struct Typo {
    std::vector<std::string> args;
    std::string err;
};

// The command-less form packs and unpacks whatever it is given: a mistyped
// command must stop the run before any file is read or written.
TEST(VelkitHabits, AMistypedCommandIsRefusedBeforeAnyWork)
{
    ScratchDir dir;
    Bytes plain = random_bytes(500, 3, 8);
    write_file(dir / "a.cmp", encode(plain));
    write_file(dir / "b.txt", plain);
    const std::string help = "Run 'velkit --help' for the options.\n";
    std::vector<Typo> typos = {
        {{"chekc", "a.cmp", "b.txt"}, "velkit: unknown command 'chekc' (did you mean 'check'?)\n" + help},
        {{"pakc", "b.txt"}, "velkit: unknown command 'pakc' (did you mean 'pack'?)\n" + help},
        {{"unpak", "-f", "a.cmp"}, "velkit: unknown command 'unpak' (did you mean 'unpack'?)\n" + help},
        {{"Scan", "a.cmp"}, "velkit: unknown command 'Scan' (did you mean 'scan'?)\n" + help},
        {{"frobnicate", "a.cmp"}, "velkit: unknown command 'frobnicate'\n" + help},
        {{"ls", "a.cmp"}, "velkit: unknown command 'ls'\n" + help},
        {{"chekc"}, "velkit: unknown command 'chekc' (did you mean 'check'?)\n" + help},
        {{"-f", "chekc", "a.cmp"},
         "velkit: unknown command 'chekc' (did you mean 'check'?)\n" + help},
    };
    for (const Typo& t : typos) {
        RunResult r = run_velkit(t.args, dir.path);
        EXPECT_EQ(r.status, 1) << t.args[0];
        EXPECT_EQ(r.err, t.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"a.cmp", "b.txt"})) << t.args[0];
    }
    // A name with a dot or a separator is a file: one that is missing is
    // that file's error, as before.
    RunResult r = run_velkit({"missing.txt", "b.txt"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "error: 'missing.txt': cannot read it")) << r.err;
    EXPECT_EQ(read_file(dir / "b.txt.cmp"), encode(plain));
    // A word that names a file is that file.
    write_file(dir / "chekc", plain);
    r = run_velkit({"chekc"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "chekc.cmp"), encode(plain));
}

// As with gzip and zstd, a damaged stream leaves no file under the output's
// name (a script that misses the status would pack it back truncated);
// --keep-damaged writes what it holds, as velpack -d does.
TEST(VelkitHabits, ADamagedStreamWritesNothingUnlessAskedTo)
{
    ScratchDir dir;
    Bytes plain = random_bytes(400, 5, 8);
    Bytes good = encode(plain);
    Bytes cut(good.begin(), good.end() - 1); // no end code
    Bytes decoded = decode(cut).bytes;
    ASSERT_FALSE(decoded.empty());
    write_file(dir / "cut.cmp", cut);
    write_file(dir / "good.cmp", good);
    std::string sizes = std::to_string(cut.size()) + " -> " + std::to_string(decoded.size()) + " bytes";
    RunResult r = run_velkit({"unpack", "cut.cmp", "good.cmp"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "not unpacked 'cut.cmp': damaged, " + sizes +
                                    "; nothing written (--keep-damaged writes what it holds to 'cut')\n"))
        << r.out;
    EXPECT_EQ(r.err, "warning: 'cut.cmp': No end code found!\n");
    EXPECT_FALSE(exists(dir / "cut"));
    EXPECT_EQ(read_file(dir / "good"), plain) << "the other file goes on";

    r = run_velkit({"unpack", "-c", "cut.cmp"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "") << "nothing on standard output either";

    // Inside an image, at an offset.
    write_file(dir / "image.bin", concat({Bytes(16, 0xEE), cut}));
    r = run_velkit({"unpack", "--offset", "16", "image.bin"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "nothing written for the stream at offset 16 (--keep-damaged writes what "
                                "it holds to 'image.bin@0x10.bin')"))
        << r.out;
    EXPECT_FALSE(exists(dir / "image.bin@0x10.bin"));

    r = run_velkit({"unpack", "--keep-damaged", "cut.cmp"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "unpacked 'cut.cmp' -> 'cut': " + sizes)) << r.out;
    EXPECT_EQ(r.err, "warning: 'cut.cmp': No end code found!\n");
    EXPECT_EQ(read_file(dir / "cut"), decoded);
    r = run_velkit({"unpack", "--keep-damaged", "-c", "cut.cmp"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string(decoded.begin(), decoded.end()));

    // velpack's own -d is as it was: what the stream holds is written.
    r = run_velpack({"-d", "cut.cmp", "by-velpack"}, dir.path);
    EXPECT_EQ(read_file(dir / "by-velpack"), decoded);
}

// Here the shell matches patterns; velkit takes what it is given as names
// (on Windows it matches * and ? itself: tests/windows_test.cpp).
TEST(VelkitHabits, ANameWithAStarIsThatName)
{
    ScratchDir dir;
    write_file(dir / "a*.cmp", encode(Bytes(20, 0x41)));
    write_file(dir / "ab.cmp", encode(Bytes(20, 0x42)));
    RunResult r = run_velkit({"check", "a*.cmp"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "checked 'a*.cmp': valid")) << r.out;
    EXPECT_TRUE(contains(r.out, "total: 1 file")) << r.out;
    r = run_velkit({"check", "x*.cmp"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "error: 'x*.cmp': cannot read it")) << r.err;
}

struct Message {
    std::vector<std::string> args;
    std::string err;
};

// Each usage error says what is wrong with what was typed, and where to look.
TEST(VelkitHabits, UsageErrorsSayWhatWasTyped)
{
    ScratchDir dir;
    write_file(dir / "a.bin", Bytes(10, 0x41));
    std::vector<Message> messages = {
        {{"insert", "a.bin", "--offset", "0", "--pad", "0xZZ", "a.bin"},
         "velkit: --pad takes a byte (0 to 255, or 0x00 to 0xFF), not '0xZZ'\n"
         "Run 'velkit help insert' for the options.\n"},
        {{"insert", "a.bin", "--offset", "0", "--pad", "256", "a.bin"},
         "velkit: --pad takes a byte (0 to 255, or 0x00 to 0xFF), not 256\n"
         "Run 'velkit help insert' for the options.\n"},
        {{"pack", "-19", "a.bin"},
         "velkit: unknown option -19 (there are no levels: --best packs the smallest stream)\n"
         "Run 'velkit help pack' for the options.\n"},
        {{"unpack", "-9", "a.bin"}, "velkit: unknown option -9\nRun 'velkit help unpack' for the options.\n"},
        {{"pack", "-fz", "a.bin"}, "velkit: unknown option -z (in -fz)\nRun 'velkit help pack' for the options.\n"},
        {{"pack", "-z", "a.bin"}, "velkit: unknown option -z\nRun 'velkit help pack' for the options.\n"},
        {{"help", "nosuch"}, "velkit: no such command: nosuch\nRun 'velkit help' for the commands.\n"},
        {{"help", "chekc"},
         "velkit: no such command: chekc (did you mean 'check'?)\nRun 'velkit help' for the commands.\n"},
        {{"help", "pack", "unpack"}, "velkit: help takes one COMMAND at most\nRun 'velkit help' for the commands.\n"},
    };
    for (const Message& m : messages) {
        RunResult r = run_velkit(m.args, dir.path);
        EXPECT_EQ(r.status, 1) << m.args[1];
        EXPECT_EQ(r.err, m.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"a.bin"});
}

// The total gives bytes only when some file's bytes were counted.
TEST(VelkitHabits, ATotalWithNothingCountedGivesNoBytes)
{
    ScratchDir dir;
    write_file(dir / "plain.bin", Bytes(10, 0x41));
    write_file(dir / "image.bin", Bytes(100, 0x41));
    RunResult r = run_velkit({"check", "plain.bin"}, dir.path);
    EXPECT_EQ(r.out, "total: 1 file, 1 with errors\n");
    r = run_velkit({"check", "--offset", "4", "--offset", "8", "image.bin"}, dir.path);
    EXPECT_EQ(r.out, "total: 2 streams, 2 with errors\n");
    write_file(dir / "s.cmp", encode(Bytes(10, 0x41)));
    r = run_velkit({"check", "s.cmp", "plain.bin"}, dir.path);
    EXPECT_TRUE(contains(r.out, "total: 2 files, " + std::to_string(encode(Bytes(10, 0x41)).size()) +
                                    " -> 10 bytes (")) << r.out;
}

// The habits of gzip and zstd that do not clash with velkit's own options.
TEST(VelkitHabits, GzipsOptionsWorkAsUsersTypeThem)
{
    ScratchDir dir;
    Bytes plain = random_bytes(600, 9, 8);
    Bytes stream = encode(plain);
    write_file(dir / "a.bin", plain);
    write_file(dir / "s.cmp", stream);
    RunResult r = run_velkit({"-d", "s.cmp"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "s"), plain);
    r = run_velkit({"-dk", "--out-dir", "o", "s.cmp", "a.bin"}, dir.path);
    EXPECT_EQ(r.status, 1) << "a.bin is no stream, as with velkit unpack";
    EXPECT_TRUE(contains(r.err, "error: 'a.bin': not compressed")) << r.err;
    EXPECT_EQ(read_file(dir / "o/s"), plain);
    r = run_velkit({"-t", "s.cmp"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "checked 's.cmp': valid")) << r.out;
    r = run_velkit({"pack", "-k", "a.bin"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "a.bin.cmp"), stream);
    EXPECT_EQ(read_file(dir / "a.bin"), plain) << "inputs are always kept";
    r = run_velkit({"unpack", "-d", "s.cmp"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "-d is not an option of unpack")) << r.err;

    // No FILE and data piped in: standard input, as gzip and zstd take it.
    std::string v = velkit_command();
    r = run_shell(v + " unpack < s.cmp > piped && " + v + " -d < s.cmp > piped-d && " + v +
                      " check < s.cmp && " + v + " pack -q < a.bin > packed",
                  dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "piped"), plain);
    EXPECT_EQ(read_file(dir / "piped-d"), plain);
    EXPECT_EQ(read_file(dir / "packed"), stream);
    EXPECT_TRUE(contains(r.out, "checked (standard input): valid")) << r.out;
    r = run_shell(v + " < s.cmp", dir.path);
    EXPECT_EQ(r.status, 1) << "the command-less form takes files";
}

// Stream bytes on a terminal help nobody: -c refuses it unless -f.
TEST(VelkitHabits, StandardOutputOnATerminalIsRefusedUnlessForced)
{
    if (!have_python())
        GTEST_SKIP() << "python3 with its pty module is not installed";
    ScratchDir dir;
    write_file(dir / "a.bin", Bytes(100, 0x41));
    std::string on_terminal = helper_command() + " pty-out 80 " + velkit_command();
    RunResult r = run_shell(on_terminal + " pack -c a.bin", dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "") << "nothing on the terminal";
    EXPECT_EQ(r.err, "velkit: standard output is a terminal: the bytes are not written to it (redirect it, "
                     "or -f writes them all the same)\nRun 'velkit help pack' for the options.\n");
    r = run_shell(on_terminal + " pack -q -f -c a.bin", dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(r.out.empty());
    write_file(dir / "a.cmp", encode(Bytes(100, 0x41)));
    r = run_shell(on_terminal + " unpack -o - a.cmp", dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Not a terminal: written as before.
    r = run_velkit({"pack", "-c", "a.bin"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
}

} // namespace
