// velpack.exe end to end on Windows (run under Wine in CI): the same
// streams as the Linux build, Unicode names, and a safe save that refuses
// what a plain write would refuse and loses nothing when a write fails.
#include <gtest/gtest.h>

#include <cstdlib>

#include <windows.h>

#include "disc_builder.h"
#include "support.h"

namespace {

std::wstring wide(const std::string& text)
{
    int count = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(size_t(count > 0 ? count - 1 : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], count);
    return out;
}

std::string base_name(const std::string& path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> temporaries_in(const std::string& dir)
{
    std::vector<std::string> found;
    for (const std::string& name : list_dir(dir))
        if (name.rfind(".velpack-", 0) == 0)
            found.push_back(name);
    return found;
}

std::string progress(const char* verb, const std::string& path)
{
    return std::string(BANNER) + "- " + verb + " '" + path + "'\n";
}

const Bytes SMALL = hex("41 42 43 44 45 46");
const Bytes OLD = hex("DE AD BE EF");

// The streams the Linux build wrote for the sample files (NAME.cmp), when
// CI gives their directory; otherwise this build's own codec stands in.
TEST(WindowsCorpus, EveryFileRoundTripsWithTheLinuxBuildsStream)
{
    std::vector<std::string> files = corpus_files();
    if (files.empty())
        GTEST_SKIP() << "sample corpus not found at " << corpus_dir();
    const char* reference = std::getenv("VELPACK_REFERENCE_STREAMS");
    if (reference == nullptr)
        std::printf("VELPACK_REFERENCE_STREAMS not set: streams compared with this build's codec\n");
    ScratchDir dir;
    for (const std::string& path : files) {
        Bytes plain = read_file(path);
        RunResult e = run_velpack({"-e", path, "packed"}, dir.path);
        ASSERT_EQ(e.status, 0) << path << e.out;
        Bytes stream = read_file(dir / "packed");
        Bytes expected = reference ? read_file(std::string(reference) + "/" + base_name(path) + ".cmp")
                                   : encode(plain);
        EXPECT_TRUE(stream == expected) << path;
        RunResult d = run_velpack({"-d", "packed", "plain"}, dir.path);
        ASSERT_EQ(d.status, 0) << path << d.out;
        EXPECT_EQ(d.out, progress("decoding", "packed") + "\nDone\n");
        EXPECT_TRUE(read_file(dir / "plain") == plain) << path;
    }
}

struct ArgsCase {
    const char* name;
    std::vector<std::string> args;
    std::string expected_tail; // after the banner
    int status;
};

class WindowsCommandLine : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(WindowsCommandLine, SameTextAndStatusAsOnPosix)
{
    ScratchDir dir;
    write_file(dir / "in", hex("41"));
    RunResult r = run_velpack(GetParam().args, dir.path);
    EXPECT_EQ(r.out, std::string(BANNER) + GetParam().expected_tail);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_EQ(r.err, "");
}

const std::string USAGE = "Usage: VELPACK command file1 file2\n\ncommand:\n"
                          "  -d ... decode 'file1' into 'file2'\n"
                          "  -e ... encode 'file1' into 'file2'\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsCommandLine,
    ::testing::Values(ArgsCase{"no_args", {}, USAGE, 1},
                      ArgsCase{"unknown_word", {"-x", "in", "out"}, "Command not supported\n", 1},
                      ArgsCase{"upper_case", {"-E", "in", "out"}, "- encoding 'in'\n\nDone\n", 0},
                      ArgsCase{"missing_input", {"-d", "none", "out"},
                               "- decoding 'none'\nFile open error\n", 1},
                      ArgsCase{"device_target", {"-e", "in", "NUL"}, "- encoding 'in'\n\nDone\n", 0},
                      ArgsCase{"directory_target", {"-e", "in", "."},
                               "- encoding 'in'\nFile create error\n", 1}));

TEST(WindowsPaths, JapaneseNamesAndBothSeparators)
{
    ScratchDir dir;
    const std::string input = "データ.bin";
    write_file(dir / input, SMALL);
    RunResult e = run_velpack({"-e", input, "出力\\圧縮/結果.cmp"}, dir.path);
    EXPECT_EQ(e.out, progress("encoding", input) + "\nDone\n");
    ASSERT_EQ(e.status, 0);
    EXPECT_EQ(read_file(dir / "出力/圧縮/結果.cmp"), encode(SMALL));
    RunResult d = run_velpack({"-d", "出力/圧縮/結果.cmp", "戻り.bin"}, dir.path);
    ASSERT_EQ(d.status, 0) << d.out;
    EXPECT_EQ(read_file(dir / "戻り.bin"), SMALL);
}

// A pattern is a name like any other: expanded, "-e Work\\*.txt" with two
// matching files would replace the second with the stream of the first.
TEST(WindowsPatterns, VelpackTakesThemAsTyped)
{
    ScratchDir dir;
    ASSERT_TRUE(CreateDirectoryW(wide(dir / "Work").c_str(), nullptr));
    write_file(dir / "Work/a.txt", SMALL);
    write_file(dir / "Work/b.txt", OLD);
    RunResult r = run_velpack({"-e", "Work\\*.txt"}, dir.path);
    EXPECT_EQ(r.out, std::string(BANNER) + USAGE);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "Work/b.txt"), OLD);
    r = run_velpack({"-e", "Work\\?.txt", "out.cmp"}, dir.path);
    EXPECT_EQ(r.out, progress("encoding", "Work\\?.txt") + "File open error\n");
    EXPECT_EQ(r.status, 1);
}

TEST(WindowsSafeSave, ExistingTargetReplacedKeepingItsAttributes)
{
    ScratchDir dir;
    write_file(dir / "in", SMALL);
    write_file(dir / "out", OLD);
    SetFileAttributesW(wide(dir / "out").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    RunResult r = run_velpack({"-e", "in", "out"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir / "out"), encode(SMALL));
    EXPECT_TRUE(GetFileAttributesW(wide(dir / "out").c_str()) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"in", "out"}));
}

TEST(WindowsSafeSave, ReadOnlyTargetIsRefusedUntouched)
{
    ScratchDir dir;
    write_file(dir / "in", SMALL);
    write_file(dir / "out", OLD);
    ASSERT_TRUE(SetFileAttributesW(wide(dir / "out").c_str(), FILE_ATTRIBUTE_READONLY));
    RunResult r = run_velpack({"-e", "in", "out"}, dir.path);
    EXPECT_EQ(r.out, progress("encoding", "in") + "File create error\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "out"), OLD);
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"in", "out"}));
}

TEST(WindowsSafeSave, TargetLockedByAnotherProgramIsRefusedUntouched)
{
    ScratchDir dir;
    write_file(dir / "in", SMALL);
    write_file(dir / "out", OLD);
    HANDLE held = CreateFileW(wide(dir / "out").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    RunResult r = run_velpack({"-e", "in", "out"}, dir.path);
    CloseHandle(held);
    EXPECT_EQ(r.out, progress("encoding", "in") + "File create error\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "out"), OLD);
    EXPECT_TRUE(temporaries_in(dir.path).empty());
}

TEST(WindowsSafeSave, HardLinkedTargetWrittenInPlace)
{
    ScratchDir dir;
    write_file(dir / "in", SMALL);
    write_file(dir / "out", OLD);
    if (!CreateHardLinkW(wide(dir / "other").c_str(), wide(dir / "out").c_str(), nullptr))
        GTEST_SKIP() << "no hard links on this file system";
    RunResult r = run_velpack({"-e", "in", "out"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir / "out"), encode(SMALL));
    EXPECT_EQ(read_file(dir / "other"), encode(SMALL));
}

// CI names a directory on a file system too small for the stream
// (VELPACK_SMALL_DIR): the write fails, and the target there is kept.
TEST(WindowsSafeSave, FailedWriteOverAnExistingTargetLosesNothing)
{
    const char* small = std::getenv("VELPACK_SMALL_DIR");
    if (small == nullptr)
        GTEST_SKIP() << "VELPACK_SMALL_DIR (a directory on a small file system) not set";
    ScratchDir dir;
    std::string target = std::string(small) + "/target.cmp";
    write_file(target, OLD);
    write_file(dir / "in", random_bytes(2000000, 5));
    RunResult r = run_velpack({"-e", "in", target}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out == progress("encoding", "in") + "File write error\n" ||
                r.out == progress("encoding", "in") + "File close error\n")
        << r.out;
    EXPECT_EQ(read_file(target), OLD);
    EXPECT_TRUE(temporaries_in(small).empty());
    DeleteFileW(wide(target).c_str());
}

// -d streams its output into the temporary file: a write that fails on the
// way is told after the warnings, and the target keeps its bytes.
TEST(WindowsSafeSave, FailedStreamedDecodeLosesNothing)
{
    const char* small = std::getenv("VELPACK_SMALL_DIR");
    if (small == nullptr)
        GTEST_SKIP() << "VELPACK_SMALL_DIR (a directory on a small file system) not set";
    ScratchDir dir;
    std::string target = std::string(small) + "/target.bin";
    write_file(target, OLD);
    Bytes stream = expanding_stream(4000); // 1.1 MB of output
    stream.pop_back();                     // and no end code
    write_file(dir / "in.cmp", stream);
    RunResult r = run_velpack({"-d", "in.cmp", target}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, progress("decoding", "in.cmp") + "WARNING: No end code found!\n\nFile write error\n");
    EXPECT_EQ(read_file(target), OLD);
    EXPECT_TRUE(temporaries_in(small).empty());
    DeleteFileW(wide(target).c_str());
}

// Large inputs are mapped, and Windows lets no mapped file be replaced or
// cut: the input replaced by its own output, through a temporary file or in
// place (a second hard link), still gives every byte.
TEST(WindowsSafeSave, LargeInputReplacedByItsOwnOutput)
{
    for (bool linked : {false, true}) {
        ScratchDir dir;
        Bytes plain = random_bytes(700000, 9);
        write_file(dir / "f", plain);
        if (linked) {
            ASSERT_TRUE(CreateHardLinkW(wide(dir / "g").c_str(), wide(dir / "f").c_str(), nullptr));
        }
        RunResult e = run_velpack({"-e", "f", "f"}, dir.path);
        ASSERT_EQ(e.status, 0) << e.out;
        EXPECT_TRUE(read_file(dir / "f") == encode(plain)) << linked;
        RunResult d = run_velpack({"-d", "f", "f"}, dir.path);
        ASSERT_EQ(d.status, 0) << d.out;
        EXPECT_TRUE(read_file(dir / "f") == plain) << linked;
        if (linked) {
            EXPECT_TRUE(read_file(dir / "g") == plain);
        }
        EXPECT_TRUE(temporaries_in(dir.path).empty());
    }
}

// Files dropped on velkit.exe arrive as arguments with no command word: a
// plain file is packed, a stream unpacked; names and report in UTF-8.
TEST(WindowsVelkit, DroppedFilesWithJapaneseNames)
{
    ScratchDir dir;
    Bytes plain = repeat(hex("10 20 30 40 50"), 40);
    write_file(dir / "地図.bin", plain);
    RunResult pack = run_velkit({"地図.bin"}, dir.path);
    ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
    EXPECT_NE(pack.out.find("'地図.bin' -> '地図.bin.cmp'"), std::string::npos) << pack.out;
    EXPECT_EQ(read_file(dir / "地図.bin.cmp"), encode(plain));
    ASSERT_TRUE(DeleteFileW(wide(dir / "地図.bin").c_str()));
    RunResult unpack = run_velkit({"地図.bin.cmp"}, dir.path);
    ASSERT_EQ(unpack.status, 0) << unpack.out << unpack.err;
    EXPECT_EQ(read_file(dir / "地図.bin"), plain);
}

// velkit.exe as Explorer starts it for files dropped on it: in a console
// window of its own, standard input and output on it. Once `expected`
// exists (or 20 s have passed) the run, which then waits for a key, is
// ended; true when the file came.
bool dropped_on_velkit(const std::vector<std::string>& files, const std::string& dir,
                       const std::string& expected)
{
    std::wstring command = L"\"" + wide(VELKIT_EXE) + L"\"";
    for (const std::string& f : files)
        command += L" \"" + wide(f) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                        wide(dir).c_str(), &startup, &process))
        return false;
    bool came = false;
    for (int i = 0; i < 200 && !came; ++i) {
        came = GetFileAttributesW(wide(dir + "/" + expected).c_str()) != INVALID_FILE_ATTRIBUTES;
        if (!came)
            Sleep(100);
    }
    Sleep(200); // the file is complete once renamed into place; the report follows
    TerminateProcess(process.hProcess, 0);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return came;
}

// A dropped stream whose name loses its only extension unpacks to a name
// Explorer opens (mapld01.bin), and a second drop, which cannot type -f,
// gets the next free name rather than a dead end. From a console the rule
// is the usual one.
TEST(WindowsVelkit, DropNamesOpenAndNeverDeadEnd)
{
    ScratchDir dir;
    Bytes plain = repeat(hex("10 20 30 40 50"), 40);
    write_file(dir / "mapld01.cmp", encode(plain));
    ASSERT_TRUE(dropped_on_velkit({"mapld01.cmp"}, dir.path, "mapld01.bin")) << ::testing::PrintToString(list_dir(dir.path));
    EXPECT_EQ(read_file(dir / "mapld01.bin"), plain);
    ASSERT_TRUE(dropped_on_velkit({"mapld01.cmp"}, dir.path, "mapld01 (2).bin"));
    EXPECT_EQ(read_file(dir / "mapld01 (2).bin"), plain);
    ASSERT_TRUE(dropped_on_velkit({"mapld01.cmp"}, dir.path, "mapld01 (3).bin"));
    EXPECT_EQ(list_dir(dir.path),
              (std::vector<std::string>{"mapld01 (2).bin", "mapld01 (3).bin", "mapld01.bin", "mapld01.cmp"}));

    RunResult typed = run_velkit({"mapld01.cmp"}, dir.path);
    EXPECT_EQ(typed.status, 0) << typed.out << typed.err;
    EXPECT_NE(typed.out.find("'mapld01.cmp' -> 'mapld01': "), std::string::npos) << typed.out;
    typed = run_velkit({"mapld01.cmp"}, dir.path);
    EXPECT_EQ(typed.status, 1);
    EXPECT_NE(typed.err.find("its output 'mapld01' already exists; nothing written (-f replaces it)"),
              std::string::npos)
        << typed.err;
}

// cmd leaves patterns to the program: velkit matches * and ? in its file
// arguments itself, and a pattern that matches nothing is an error that names
// it, before any work.
TEST(WindowsPatterns, VelkitMatchesThemInFileArguments)
{
    ScratchDir dir;
    ASSERT_TRUE(CreateDirectoryW(wide(dir / "Mana").c_str(), nullptr));
    Bytes plain = repeat(hex("10 20 30 40 50"), 40);
    write_file(dir / "Mana/地図.cmp", encode(plain));
    write_file(dir / "Mana/b.cmp", encode(SMALL));
    write_file(dir / "Mana/notes.txt", SMALL);
    RunResult check = run_velkit({"check", "Mana\\*.cmp"}, dir.path);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    size_t b = check.out.find("checked 'Mana\\b.cmp': valid");
    size_t map = check.out.find("checked 'Mana\\地図.cmp': valid");
    EXPECT_NE(b, std::string::npos) << check.out;
    EXPECT_NE(map, std::string::npos) << check.out;
    EXPECT_LT(b, map) << "in the order of their names";
    EXPECT_NE(check.out.find("total: 2 files"), std::string::npos) << check.out;

    RunResult unpack = run_velkit({"unpack", "--out-dir", "out", "Mana/?.cmp"}, dir.path);
    EXPECT_EQ(unpack.status, 0) << unpack.out << unpack.err;
    // Names as Windows writes them, not half with slashes.
    EXPECT_NE(unpack.out.find("unpacked 'Mana\\b.cmp' -> 'out\\Mana\\b': "), std::string::npos)
        << unpack.out;
    EXPECT_EQ(read_file(dir / "out/Mana/b"), SMALL);
    EXPECT_EQ(list_dir(dir / "out/Mana"), std::vector<std::string>{"b"});

    RunResult none = run_velkit({"pack", "Mana\\notes.txt", "Mana\\*.zzz"}, dir.path);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "velkit: no file matches 'Mana\\*.zzz'\r\nRun 'velkit help pack' for the options.\r\n");
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(list_dir(dir / "Mana"), (std::vector<std::string>{"b.cmp", "notes.txt", "地図.cmp"}));
}

// A raw disc image at ゲーム/game.bin in `dir`: a SYSTEM.CNF, and a
// /DATA/FIELD.BIN of 4096 random bytes (from `seed`) then the stream of
// `plain`.
struct FieldDisc {
    Bytes field;
    BuiltDisc built;
};

FieldDisc write_field_disc(const ScratchDir& dir, const Bytes& plain, uint32_t seed)
{
    FieldDisc disc;
    disc.field = random_bytes(4096, seed);
    Bytes stream = encode(plain);
    disc.field.insert(disc.field.end(), stream.begin(), stream.end());
    TestDisc layout;
    layout.files.push_back({"/SYSTEM.CNF", {'B', 'O', 'O', 'T'}});
    layout.files.push_back({"/DATA/FIELD.BIN", disc.field});
    disc.built = build_disc(layout);
    EXPECT_TRUE(CreateDirectoryW(wide(dir / "ゲーム").c_str(), nullptr));
    write_file(dir / "ゲーム/game.bin", as_raw(disc.built));
    return disc;
}

// A disc image under a Japanese folder name, read at offsets through the
// Windows side of the system layer: listed, one file extracted, a stream
// inside another unpacked by its path, every sector checked.
TEST(WindowsVelkit, DiscImageListedExtractedAndChecked)
{
    ScratchDir dir;
    Bytes plain = random_bytes(30000, 7, 16);
    FieldDisc disc = write_field_disc(dir, plain, 8);
    const Bytes& field = disc.field;
    const BuiltDisc& built = disc.built;

    RunResult list = run_velkit({"disc", "list", "ゲーム\\game.bin"}, dir.path);
    ASSERT_EQ(list.status, 0) << list.out << list.err;
    EXPECT_NE(list.out.find("/DATA/FIELD.BIN"), std::string::npos) << list.out;
    RunResult extract = run_velkit({"disc", "extract", "ゲーム\\game.bin", "/data/field.bin", "--out-dir", "out"}, dir.path);
    ASSERT_EQ(extract.status, 0) << extract.out << extract.err;
    EXPECT_EQ(read_file(dir / "out/DATA/FIELD.BIN"), field);
    // The file written with Windows' separator, the path on the disc with the disc's.
    EXPECT_NE(extract.out.find("/DATA/FIELD.BIN -> 'out\\DATA\\FIELD.BIN'"), std::string::npos)
        << extract.out;
    RunResult missing = run_velkit({"disc", "extract", "ゲーム\\game.bin", "/DATA/NONE.BIN"}, dir.path);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("'ゲーム\\game.bin': '/DATA/NONE.BIN': "), std::string::npos) << missing.err;
    RunResult unpack = run_velkit({"unpack", "ゲーム\\game.bin", "--file", "/DATA/FIELD.BIN", "--offset",
                                   "4096", "-o", "plain.bin"}, dir.path);
    ASSERT_EQ(unpack.status, 0) << unpack.out << unpack.err;
    EXPECT_EQ(read_file(dir / "plain.bin"), plain);
    RunResult check = run_velkit({"disc", "check", "ゲーム\\game.bin"}, dir.path);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find(std::to_string(built.sectors.size()) + " valid"), std::string::npos) << check.out;
    // Put back, larger and packed on the way: the image, open for reading
    // while its new copy is written, is replaced by a rename.
    Bytes more = random_bytes(60000, 9, 16);
    write_file(dir / "more.bin", more);
    RunResult replace = run_velkit({"disc", "replace", "ゲーム\\game.bin", "/DATA/FIELD.BIN", "more.bin", "--pack"}, dir.path);
    ASSERT_EQ(replace.status, 0) << replace.out << replace.err;
    RunResult again = run_velkit({"unpack", "ゲーム\\game.bin", "--file", "/DATA/FIELD.BIN", "-o", "more.out"}, dir.path);
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(read_file(dir / "more.out"), more);
    EXPECT_EQ(run_velkit({"disc", "check", "ゲーム\\game.bin"}, dir.path).status, 0);
}

// A disc scan of an image under a Japanese folder, typed with Windows'
// separator: the JSON names the image as it was typed, and --from-scan takes
// it back, through a UTF-8 file, to the streams inside the disc's files.
TEST(WindowsVelkit, DiscScanNamesTheStreamsThatUnpackFromScanTakesOut)
{
    ScratchDir dir;
    Bytes plain = random_bytes(40000, 10, 16);
    FieldDisc disc = write_field_disc(dir, plain, 11);
    const size_t stream_size = disc.field.size() - 4096;

    RunResult scan = run_velkit({"disc", "scan", "--json", "ゲーム\\game.bin"}, dir.path);
    ASSERT_EQ(scan.status, 0) << scan.out << scan.err;
    EXPECT_NE(scan.out.find("\"file\": \"ゲーム\\\\game.bin\", \"state\": \"scanned\", \"path\": \"/DATA/FIELD.BIN\""),
              std::string::npos)
        << scan.out;
    EXPECT_NE(scan.out.find("{\"offset\": 4096, \"stream_bytes\": " + std::to_string(stream_size) +
                            ", \"output_bytes\": " + std::to_string(plain.size())),
              std::string::npos)
        << scan.out;
    write_file(dir / "scan.json", Bytes(scan.out.begin(), scan.out.end()));
    RunResult unpack = run_velkit({"unpack", "--from-scan", "scan.json", "--out-dir", "streams"}, dir.path);
    ASSERT_EQ(unpack.status, 0) << unpack.out << unpack.err;
    EXPECT_NE(unpack.out.find("unpacked 'ゲーム\\game.bin' /DATA/FIELD.BIN -> 'streams\\DATA\\FIELD.BIN@0x1000.bin'"),
              std::string::npos)
        << unpack.out;
    EXPECT_EQ(read_file(dir / "streams/DATA/FIELD.BIN@0x1000.bin"), plain);
    EXPECT_EQ(list_dir(dir / "streams/DATA"), std::vector<std::string>{"FIELD.BIN@0x1000.bin"});

    // Either separator, in the image's name and in the path on the disc.
    RunResult check = run_velkit({"check", "ゲーム/game.bin", "--file", "data\\field.bin", "--offset", "0x1000"},
                                 dir.path);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("checked 'ゲーム\\game.bin' /DATA/FIELD.BIN at offset 0x1000: valid"), std::string::npos)
        << check.out;
    RunResult off = run_velkit({"check", "ゲーム/game.bin", "--file", "/DATA/FIELD.BIN", "--offset", "0x1001"},
                               dir.path);
    EXPECT_EQ(off.status, 1) << off.out;
    EXPECT_NE(off.err.find("'ゲーム\\game.bin': no compressed stream at offset 0x1001"), std::string::npos) << off.err;
}

} // namespace
