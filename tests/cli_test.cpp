// The executable end to end: texts, exit statuses and files left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support.h"

namespace {

// Runs the executable in a fresh scratch directory and compares everything it leaves: standard
// output to the byte, an empty standard error, the exit status and the files. Two tables drive the
// refusals and the decoder's messages. Separate tests then cover how output paths are resolved and
// how an existing target is replaced or, when a write fails, kept. Sample files and generated data
// finally go through encode and decode as two separate runs, so only the file on disk links them.
const std::string USAGE = "Usage: VELPACK command file1 file2\n"
                          "\n"
                          "command:\n"
                          "  -d ... decode 'file1' into 'file2'\n"
                          "  -e ... encode 'file1' into 'file2'\n";

// Returns a std::string, so that the tables can join it to literals with a plus sign.
std::string banner()
{
    return BANNER;
}

struct ArgsCase {
    const char* name;
    std::vector<std::string> args;
    std::string expected_out;
};

class CommandLine : public ::testing::TestWithParam<ArgsCase> {};

// The directory must stay empty even where the output is named sub/out.bin: a missing input has to
// be noticed before any output directory is made. Error texts are expected on standard output, not
// standard error.
TEST_P(CommandLine, RefusesWithStatusOne)
{
    ScratchDir dir;
    RunResult r = run_velpack(GetParam().args, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, GetParam().expected_out);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(list_dir(dir.path).empty());
}

// The argument count is judged before the command word: -x with one file gets the usage text, with
// two files the message about the command. The word must match as a whole, so -dx is not taken for
// -d.
INSTANTIATE_TEST_SUITE_P(
    Refusals, CommandLine,
    ::testing::Values(ArgsCase{"no_args", {}, banner() + USAGE},
                      ArgsCase{"one_arg", {"-e"}, banner() + USAGE},
                      ArgsCase{"two_args", {"-e", "a"}, banner() + USAGE},
                      ArgsCase{"four_args", {"-e", "a", "b", "c"}, banner() + USAGE},
                      ArgsCase{"count_before_word", {"-x", "a"}, banner() + USAGE},
                      ArgsCase{"unknown_word", {"-x", "a", "b"}, banner() + "Command not supported\n"},
                      ArgsCase{"longer_word", {"-dx", "a", "b"}, banner() + "Command not supported\n"},
                      ArgsCase{"missing_input_decode", {"-d", "none.cmp", "sub/out.bin"},
                               banner() + "- decoding 'none.cmp'\nFile open error\n"},
                      ArgsCase{"missing_input_encode", {"-e", "none.bin", "sub/out.cmp"},
                               banner() + "- encoding 'none.bin'\nFile open error\n"},
                      ArgsCase{"directory_input", {"-e", ".", "out.cmp"},
                               banner() + "- encoding '.'\nFile open error\n"}));

// `output` is compared only when `output_written` is true; otherwise the output file must not
// exist. A warning still goes with status 0 and a written file.
struct FileCase {
    const char* name;
    const char* command;
    Bytes input;
    std::string messages; // between the progress line and the end
    int status;
    bool output_written;
    Bytes output;
};

class Commands : public ::testing::TestWithParam<FileCase> {};

TEST_P(Commands, PrintWriteAndExitAsExpected)
{
    const FileCase& c = GetParam();
    ScratchDir dir;
    write_file(dir / "in", c.input);
    RunResult r = run_velpack({c.command, "in", "out"}, dir.path);
    // Commands are accepted in either case, but the progress line depends only on the direction.
    std::string verb = std::string(c.command) == "-d" || std::string(c.command) == "-D"
                           ? "decoding"
                           : "encoding";
    // The closing text belongs to success alone; after an error the message is the last thing
    // printed.
    std::string tail = c.status == 0 ? "\nDone\n" : "";
    EXPECT_EQ(r.out, banner() + "- " + verb + " 'in'\n" + c.messages + tail);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "");
    // ASSERT rather than EXPECT, so that a missing output ends the test before read_file is asked
    // for it.
    ASSERT_EQ(exists(dir / "out"), c.output_written);
    if (c.output_written) {
        // Compared as hex text, which makes a failure readable byte by byte.
        EXPECT_EQ(to_hex(read_file(dir / "out")), to_hex(c.output));
    }
}

// Two warnings can come from one fault. In 01 00 41 FC 01 00 FF the literal writes one byte, then
// the copy asks for distance 2: decoding stops there and the FF left over adds the length warning.
// Without that FF only the reference warning remains. What was decoded before the fault, here 41,
// is still written.
INSTANTIATE_TEST_SUITE_P(
    Files, Commands,
    ::testing::Values(
        FileCase{"encode_empty", "-e", {}, "", 0, true, hex("01 FF")},
        FileCase{"encode_upper_case", "-E", hex("41"), "", 0, true, hex("01 00 41 FF")},
        FileCase{"decode_smallest", "-d", hex("01 FF"), "", 0, true, {}},
        FileCase{"decode_upper_case", "-D", hex("01 F0 20 FF"), "", 0, true, hex("02 02 02")},
        FileCase{"decode_empty_file", "-d", {}, "File too small\n", 1, false, {}},
        FileCase{"decode_one_byte", "-d", hex("01"), "File too small\n", 1, false, {}},
        FileCase{"decode_not_compressed", "-d", hex("02 FF"), "File is not compressed\n", 1,
                 false, {}},
        FileCase{"decode_no_end", "-d", hex("01 00 41"), "WARNING: No end code found!\n\n", 0,
                 true, hex("41")},
        FileCase{"decode_trailing", "-d", hex("01 00 41 FF 00"), "WARNING: Bad coded length!\n\n",
                 0, true, hex("41")},
        FileCase{"decode_cut_run", "-d", hex("01 F1 05"),
                 "WARNING: No end code found!\n\nWARNING: Bad coded length!\n\n", 0, true, {}},
        FileCase{"decode_cut_literal", "-d", hex("01 00"),
                 "WARNING: No end code found!\n\nWARNING: Bad coded length!\n\n", 0, true, {}},
        FileCase{"decode_bad_reference", "-d", hex("01 00 41 FC 01 00 FF"),
                 "WARNING: Bad back-reference!\n\nWARNING: Bad coded length!\n\n", 0, true,
                 hex("41")},
        FileCase{"decode_bad_reference_last", "-d", hex("01 00 41 FC 01 00"),
                 "WARNING: Bad back-reference!\n\n", 0, true, hex("41")}));

// Both separators are mixed in one path whose directories don't exist yet. On this platform a
// backslash is an ordinary name character, so without conversion a single odd name would appear;
// the final listing rules that out.
TEST(Paths, BackslashesBecomeDirectories)
{
    ScratchDir dir;
    write_file(dir / "in", hex("41 42 43"));
    RunResult r = run_velpack({"-e", "in", "out\\sub/dir\\file.bin"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir / "out/sub/dir/file.bin"), hex("01 02 41 42 43 FF"));
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"in", "out"}));
}

// The part before the separator is created as a directory, then the empty file name fails. The
// directory is left behind, and it must hold no temporary file.
TEST(Paths, TrailingSeparatorMakesDirectoryThenFails)
{
    ScratchDir dir;
    write_file(dir / "in", hex("41"));
    RunResult r = run_velpack({"-e", "in", "out/"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner() + "- encoding 'in'\nFile create error\n");
    struct stat info;
    ASSERT_EQ(stat((dir / "out").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_TRUE(list_dir(dir / "out").empty());
}

// The input is a valid stream, so only the target can cause the failure. The directory must
// neither be replaced nor gain a file.
TEST(Paths, ExistingDirectoryAsOutputFails)
{
    ScratchDir dir;
    write_file(dir / "in", hex("01 FF"));
    mkdir((dir / "target").c_str(), 0755);
    RunResult r = run_velpack({"-d", "in", "target"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner() + "- decoding 'in'\nFile create error\n");
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"in", "target"}));
    EXPECT_TRUE(list_dir(dir / "target").empty());
}

// A regular file in the place of a directory can't be passed through, and its content must survive
// the attempt.
TEST(Paths, ParentThatIsAFileFails)
{
    ScratchDir dir;
    write_file(dir / "in", hex("41"));
    write_file(dir / "plain", hex("00"));
    RunResult r = run_velpack({"-e", "in", "plain/out.cmp"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner() + "- encoding 'in'\nFile create error\n");
    EXPECT_EQ(read_file(dir / "plain"), hex("00"));
}

// The output must not truncate the file while its input is still needed. The single name left at
// the end shows that no temporary file remains, and comparing with encode() ties the executable to
// the library's stream.
TEST(Paths, SamePathForInputAndOutputReplacesIt)
{
    ScratchDir dir;
    Bytes plain = concat({hex("41 42 43"), Bytes(300, 0)});
    write_file(dir / "f", plain);
    ASSERT_EQ(run_velpack({"-e", "f", "f"}, dir.path).status, 0);
    Bytes packed = read_file(dir / "f");
    EXPECT_EQ(packed, encode(plain));
    ASSERT_EQ(run_velpack({"-d", "f", "f"}, dir.path).status, 0);
    EXPECT_EQ(read_file(dir / "f"), plain);
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"f"}));
}

// Large inputs are mapped rather than read: an input replaced by its own
// output, through a temporary file or in place (it has a second name),
// still gives every byte, and the output of -d spans several windows.
TEST(Paths, LargeInputReplacedByItsOwnOutput)
{
    for (bool linked : {false, true}) {
        ScratchDir dir;
        // Random bytes hardly compress and each literal of up to 240 adds a byte, so the stream is
        // expected to outgrow its input: writing in place could overtake bytes not yet read.
        Bytes plain = random_bytes(700000, 9);
        write_file(dir / "f", plain);
        if (linked) {
            // The hard link gives the same file a second name, which must still lead to the full
            // content after both runs.
            ASSERT_EQ(link((dir / "f").c_str(), (dir / "g").c_str()), 0);
        }
        ASSERT_EQ(run_velpack({"-e", "f", "f"}, dir.path).status, 0);
        EXPECT_TRUE(read_file(dir / "f") == encode(plain)) << linked;
        RunResult d = run_velpack({"-d", "f", "f"}, dir.path);
        ASSERT_EQ(d.status, 0) << d.out;
        EXPECT_EQ(d.out, banner() + "- decoding 'f'\n\nDone\n");
        EXPECT_TRUE(read_file(dir / "f") == plain) << linked;
        if (linked) {
            EXPECT_TRUE(read_file(dir / "g") == plain);
        }
        // Counts the names, since a leftover temporary file would add one.
        EXPECT_EQ(list_dir(dir.path).size(), linked ? 2u : 1u);
    }
}

TEST(SafeSave, NewFileGetsDefaultPermissions)
{
    ScratchDir dir;
    write_file(dir / "in", hex("41"));
    // The umask is set in a shell of its own, so the test process keeps its mask.
    RunResult r = run_shell("umask 027; '" + velpack_path() + "' -e in out", dir.path);
    ASSERT_EQ(r.status, 0) << r.out;
    struct stat info;
    ASSERT_EQ(stat((dir / "out").c_str(), &info), 0);
    // A new file starts from 0666, and 0666 without the bits of 027 is 0640. A private temporary
    // file renamed without adjusting its mode would show 0600 instead.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(SafeSave, ExistingFileKeepsItsPermissions)
{
    ScratchDir dir;
    write_file(dir / "in", hex("41"));
    write_file(dir / "out", hex("00 00"));
    // An unusual mode, which a new file under a common umask such as 022 would not get by chance;
    // it must have been carried over from the old file.
    chmod((dir / "out").c_str(), 0604);
    ASSERT_EQ(run_velpack({"-e", "in", "out"}, dir.path).status, 0);
    struct stat info;
    ASSERT_EQ(stat((dir / "out").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0604u);
    EXPECT_EQ(read_file(dir / "out"), hex("01 00 41 FF"));
}

TEST(SafeSave, SymbolicLinkIsFollowedAndKept)
{
    ScratchDir dir;
    write_file(dir / "in", hex("41"));
    mkdir((dir / "real").c_str(), 0755);
    write_file(dir / "real/target", hex("00"));
    ASSERT_EQ(symlink("real/target", (dir / "link").c_str()), 0);
    ASSERT_EQ(run_velpack({"-e", "in", "link"}, dir.path).status, 0);
    struct stat info;
    // lstat looks at the link itself, where stat would follow it and report the target. Renaming a
    // new file over the link would turn it into a regular file.
    ASSERT_EQ(lstat((dir / "link").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(read_file(dir / "real/target"), hex("01 00 41 FF"));
    // Looks in the target's directory, where a temporary file for the replacement could have
    // stayed.
    EXPECT_EQ(list_dir(dir / "real"), (std::vector<std::string>{"target"}));
}

// A device can't be replaced by renaming a file over it, so output has to go to the device itself.
// On Linux /dev/full refuses writes for lack of space.
TEST(SafeSave, DeviceTargetIsWrittenDirectly)
{
    ScratchDir dir;
    write_file(dir / "in", hex("41"));
    RunResult ok = run_velpack({"-e", "in", "/dev/null"}, dir.path);
    EXPECT_EQ(ok.status, 0);
    RunResult full = run_velpack({"-e", "in", "/dev/full"}, dir.path);
    EXPECT_EQ(full.status, 1);
    // With buffered output the error may appear at a write or only when the last bytes are flushed
    // at close, so either message is accepted.
    EXPECT_TRUE(full.out == banner() + "- encoding 'in'\nFile write error\n" ||
                full.out == banner() + "- encoding 'in'\nFile close error\n")
        << full.out;
}

// A file size limit makes the write fail part way, as a full disk would.
RunResult run_with_file_limit(const std::string& args, const std::string& cwd)
{
    // Exceeding the limit normally kills the process by signal. Ignoring XFSZ makes the write
    // return an error instead, and an ignored signal stays ignored across exec. The exec also
    // makes the status that of the program itself.
    return run_shell("trap '' XFSZ; ulimit -f 64; exec '" + velpack_path() + "' " + args, cwd);
}

TEST(SafeSave, FailedWriteLeavesExistingTargetIntact)
{
    ScratchDir dir;
    // Random data, so that compression can't bring the stream under the limit.
    Bytes big = random_bytes(200000, 77);
    Bytes old = hex("DE AD BE EF");
    write_file(dir / "in", big);
    write_file(dir / "out", old);
    RunResult r = run_with_file_limit("-e in out", dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.find("File write error") != std::string::npos ||
                r.out.find("File close error") != std::string::npos)
        << r.out;
    // The old four bytes must be untouched, so the target may not be opened for truncation before
    // the new content is complete. The listing then checks that the partial file was removed.
    EXPECT_EQ(read_file(dir / "out"), old);
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"in", "out"}));
}

// Here the target is the only copy of the data, so a half-written result would destroy the input
// as well.
TEST(SafeSave, FailedWriteOverTheInputLosesNothing)
{
    ScratchDir dir;
    Bytes big = random_bytes(60000, 78); // fits the limit; its stream does not
    write_file(dir / "f", big);
    RunResult r = run_with_file_limit("-e f f", dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "f"), big);
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"f"}));
}

TEST(RoundTrip, EveryCorpusFileThroughTheExecutable)
{
    std::vector<std::string> files = corpus_files();
    if (files.empty())
        GTEST_SKIP() << "sample corpus not found at " << corpus_dir();
    ScratchDir dir;
    for (const std::string& path : files) {
        // The program runs in the scratch directory, so a relative corpus path would be looked up
        // there, not where the tests were started. Both output names are reused, so each round
        // after the first also replaces existing files.
        RunResult e = run_velpack({"-e", path, "packed"}, dir.path);
        ASSERT_EQ(e.status, 0) << path << e.out;
        RunResult d = run_velpack({"-d", "packed", "plain"}, dir.path);
        ASSERT_EQ(d.status, 0) << path << d.out;
        // Warnings leave the status at 0, so the text has to be searched for them.
        EXPECT_EQ(d.out.find("WARNING"), std::string::npos) << path;
        EXPECT_TRUE(read_file(dir / "plain") == read_file(path)) << path;
    }
}

} // namespace

namespace {

// Each kind favours some of the codes and stops once it has at least 30000 bytes. An unknown name
// gives an empty result, which the test below rejects.
Bytes structured(const std::string& kind)
{
    Bytes out;
    // Lengths jump between 3 and 302 instead of growing evenly: i = 10 gives 3 + 370 % 300 = 73
    // bytes of value 110.
    if (kind == "runs")
        for (int i = 0; out.size() < 30000; ++i)
            out.insert(out.end(), size_t(3 + i * 37 % 300), uint8_t(i * 11));
    // Ramps of 5 to 254 bytes with steps 1 to 4, wrapping at 256: i = 6 gives 11 bytes that start
    // 18, 21, 24.
    if (kind == "ramps")
        for (int i = 0; out.size() < 30000; ++i)
            for (int t = 0; t < 5 + i % 250; ++t)
                out.push_back(uint8_t(i * 3 + t * (1 + i % 4)));
    if (kind == "nibbles")
        out = random_bytes(30000, 21, 16);
    if (kind == "word_ramps")
        for (int i = 0; out.size() < 30000; ++i)
            for (int t = 0; t < 3 + i % 200; ++t) {
                // Steps go from -3 to 3 and include 0, which repeats one word. For i = 8 there are
                // 11 words falling by 2 from 8000, each stored low byte first.
                uint16_t w = uint16_t(i * 1000 + t * (i % 7 - 3));
                out.push_back(uint8_t(w));
                out.push_back(uint8_t(w >> 8));
            }
    if (kind == "records")
        for (int i = 0; out.size() < 30000; ++i) {
            Bytes fields = {0xAA, uint8_t(i % 3), 0x10, uint8_t(i), uint8_t(i >> 8)};
            // Record length grows by a field every 500 records, from 2 to 5, then starts again at
            // 2. The constant fields stay in place while the counters change, so fixed and varying
            // bytes alternate.
            out.insert(out.end(), fields.begin(), fields.begin() + 2 + i / 500 % 4);
        }
    return out;
}

class StructuredRoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(StructuredRoundTrip, ThroughTheExecutableWithoutWarnings)
{
    ScratchDir dir;
    Bytes plain = structured(GetParam());
    // Guards against a parameter that matches no kind: empty data would otherwise go on to a
    // misleading size failure.
    ASSERT_FALSE(plain.empty());
    write_file(dir / "plain", plain);
    ASSERT_EQ(run_velpack({"-e", "plain", "packed"}, dir.path).status, 0);
    // Strictly smaller, as each kind has enough structure to gain more than the marker, end code
    // and literal counts cost.
    EXPECT_LT(read_file(dir / "packed").size(), plain.size());
    RunResult d = run_velpack({"-d", "packed", "back"}, dir.path);
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(d.out.find("WARNING"), std::string::npos);
    EXPECT_TRUE(read_file(dir / "back") == plain);
}

// These strings must match the names compared in structured().
INSTANTIATE_TEST_SUITE_P(Generated, StructuredRoundTrip,
                         ::testing::Values("runs", "ramps", "nibbles", "word_ramps", "records"));

} // namespace
