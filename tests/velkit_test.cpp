// velkit end to end: each command on a few files, names that round trip,
// no file replaced without -f, pipes, the report on standard output and the
// diagnostics on standard error, JSON, budgets, threads, the progress line.
#include <gtest/gtest.h>

#include <sstream>

#include "codec/velpack.h"
#include "velkit_support.h"

namespace {

// Runs velkit in a scratch folder and compares its files, exit status and both output streams with
// what the library's encoders give for the same bytes. Files supplies two inputs, on disk and in
// memory; encode gives the expected greedy stream and smallest_stream the expected best one. The
// runs within a test share one folder, so their order matters: an output of an earlier run makes a
// later one fail unless it has -f. Status 0 means done, 1 an error and 2 a budget that was
// exceeded. Pipes go through the shell, and terminal output through the Python helper.
struct Files {
    ScratchDir dir;
    // 6 + 30 + 300 makes 336 bytes, a number several expected reports spell out. The first byte,
    // 0x48, matters too: a stream starts with 0x01, and one test expects the message that names
    // 0x48 instead.
    Bytes text = concat({hex("48 65 72 6F 3A 20"), Bytes(30, 0x2E), random_bytes(300, 4, 16)});
    // 60 rows of 48 bytes, 2880 in all. The greedy stream of this data is larger than the smallest
    // one, and the budget and --best tests depend on that gap.
    Bytes map = tile_map(60);
    Files()
    {
        write_file(dir / "text.bin", text);
        write_file(dir / "map.bin", map);
    }
};

TEST(Velkit, PackIsByteExactWithVelpackAndUnpackRestores)
{
    Files f;
    RunResult r = run_velkit({"pack", "text.bin", "map.bin"}, f.dir.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The expected bytes come from the library in this process, so any difference lies in what the
    // executable does around the encoder.
    EXPECT_EQ(read_file(f.dir / "text.bin.cmp"), encode(f.text));
    EXPECT_EQ(read_file(f.dir / "map.bin.cmp"), encode(f.map));
    EXPECT_TRUE(contains(r.out, "packed 'text.bin' -> 'text.bin.cmp': 336 -> " +
                                    std::to_string(encode(f.text).size()) + " bytes (")) << r.out;
    EXPECT_TRUE(contains(r.out, "total: 2 files")) << r.out;
    EXPECT_EQ(r.err, "");

    // The plain files still lie beside the streams, so unpacking in place would be refused;
    // --out-dir gives the results a folder of their own, with .cmp taken off the names.
    r = run_velkit({"unpack", "--out-dir", "plain", "text.bin.cmp", "map.bin.cmp"}, f.dir.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(f.dir / "plain/text.bin"), f.text);
    EXPECT_EQ(read_file(f.dir / "plain/map.bin"), f.map);
}

TEST(Velkit, NothingIsReplacedWithoutForce)
{
    Files f;
    ASSERT_EQ(run_velkit({"pack", "map.bin"}, f.dir.path).status, 0);
    // The workflow that lost an edit: pack, edit the plain file, unpack.
    Bytes edited = concat({f.map, hex("45 44 49 54")});
    // The file is named map, without an ending, and holds the map data plus four bytes, so later
    // checks can tell the edit from the original.
    write_file(f.dir / "map", edited);
    write_file(f.dir / "other.cmp", encode(f.text));
    RunResult r = run_velkit({"unpack", "map.bin.cmp", "other.cmp"}, f.dir.path);
    // map.bin.cmp unpacks to map.bin, which exists as well.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "error: 'map.bin.cmp': its output 'map.bin' already exists; "
                                "nothing written (-f replaces it)"))
        << r.err;
    EXPECT_EQ(read_file(f.dir / "map.bin"), f.map);
    EXPECT_EQ(read_file(f.dir / "other"), f.text) << "the other file goes on";
    // The refused file counts in the total as well as the one that was unpacked.
    EXPECT_TRUE(contains(r.out, "total: 2 files")) << r.out;

    ASSERT_EQ(run_velkit({"pack", "map"}, f.dir.path).status, 0);
    // Now map.cmp holds the edit and map the older data. Each would overwrite the other's only
    // copy, so both directions are tried below, and each must leave its target as it was.
    write_file(f.dir / "map", f.map);
    r = run_velkit({"unpack", "map.cmp"}, f.dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(f.dir / "map"), f.map);
    r = run_velkit({"pack", "map"}, f.dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(f.dir / "map.cmp"), encode(edited)) << "the stream of the edit stays";

    // With -f the same unpack goes through, and map takes the content of the stream.
    r = run_velkit({"unpack", "-f", "map.cmp"}, f.dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(f.dir / "map"), edited);
}

// A game keeps its compressed files under its own names: they unpack into
// another folder under the same names and pack back under them again.
TEST(Velkit, GameNamesRoundTripWithoutALoop)
{
    ScratchDir dir;
    std::vector<std::string> names{"MAP001.DAT", "MAP002.DAT", "TEXT/MES.BIN"};
    std::vector<Bytes> plain{tile_map(30), random_bytes(900, 3, 8),
                             concat({Bytes(50, 0x20), random_bytes(200, 5, 30)})};
    run_shell("mkdir -p game/TEXT", dir.path);
    for (size_t i = 0; i < names.size(); ++i)
        write_file(dir / ("game/" + names[i]), encode(plain[i]));

    // The outputs keep the names of the inputs, so --out-dir is what keeps them apart. The path
    // below it includes the folder given on the command line: game/MAP001.DAT becomes
    // plain/game/MAP001.DAT.
    RunResult r = run_velkit({"unpack", "--suffix", "", "--out-dir", "plain", "-r", "game"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(read_file(dir / ("plain/game/" + names[i])), plain[i]) << names[i];

    // One file of the three changes, so the repacked folder must show the edit there and the
    // original streams for the other two.
    Bytes edited = concat({plain[1], hex("00 11 22 33")});
    write_file(dir / "plain/game/MAP002.DAT", edited);
    // Runs inside plain, so ../packed is a folder beside it and the paths start with game again.
    r = run_velkit({"pack", "--suffix", "", "--out-dir", "../packed", "-r", "game"}, dir / "plain");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // list_dir gives the entries of one folder without going into subfolders, so this finds extra
    // or lost names at the top level; the file in TEXT is checked by its content below.
    EXPECT_EQ(list_dir(dir / "packed/game"), list_dir(dir / "game"));
    EXPECT_EQ(read_file(dir / "packed/game/MAP001.DAT"), encode(plain[0]));
    EXPECT_EQ(read_file(dir / "packed/game/MAP002.DAT"), encode(edited));
    EXPECT_EQ(read_file(dir / "packed/game/TEXT/MES.BIN"), encode(plain[2]));

    // Back over the game's own files: refused, then done with -f.
    r = run_velkit({"pack", "--suffix", "", "--out-dir", "..", "-r", "game"}, dir / "plain");
    EXPECT_EQ(r.status, 1);
    // The stream of the unedited data must still be there after the refusal.
    EXPECT_EQ(read_file(dir / "game/MAP002.DAT"), encode(plain[1]));
    // From plain, the output folder .. turns game/MAP002.DAT into the game's own file one level
    // up, which is why -f is needed.
    r = run_velkit({"pack", "-f", "--suffix", "", "--out-dir", "..", "-r", "game"}, dir / "plain");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "game/MAP002.DAT"), encode(edited));
}

TEST(Velkit, PackSkipsInputsThatEndInTheSuffix)
{
    Files f;
    write_file(f.dir / "old.cmp", encode(f.text));
    RunResult r = run_velkit({"pack", "text.bin", "old.cmp"}, f.dir.path);
    // A skipped input is no error: the status stays 0 and the skip is told in the report on
    // standard output.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "skipped 'old.cmp': it already ends in '.cmp' (-f packs it anyway)"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "1 skipped")) << r.out;
    EXPECT_FALSE(exists(f.dir / "old.cmp.cmp"));

    // A second run over the whole folder packs nothing twice.
    r = run_velkit({"pack", "-r", "."}, f.dir.path);
    EXPECT_FALSE(exists(f.dir / "text.bin.cmp.cmp"));
    EXPECT_FALSE(exists(f.dir / "old.cmp.cmp"));
    EXPECT_TRUE(exists(f.dir / "map.bin.cmp"));
    EXPECT_TRUE(contains(r.err, "'./text.bin': its output './text.bin.cmp' already exists")) << r.err;

    r = run_velkit({"pack", "-f", "old.cmp", "--suffix", ".pak"}, f.dir.path);
    EXPECT_EQ(r.status, 0);
    // The input is already a stream, so packing it by force encodes it a second time, and the new
    // suffix goes after the old name.
    EXPECT_EQ(read_file(f.dir / "old.cmp.pak"), encode(encode(f.text)));
    r = run_velkit({"pack", "-f", "old.cmp"}, f.dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(exists(f.dir / "old.cmp.cmp"));
}

TEST(Velkit, OutDirKeepsRelativePathsAndRefusesEscapes)
{
    ScratchDir dir;
    run_shell("mkdir -p in/a/b sub", dir.path);
    write_file(dir / "in/a/b/deep.bin", random_bytes(300, 1, 4));
    write_file(dir / "in/top.bin", random_bytes(300, 2, 4));
    write_file(dir / "outside.bin", random_bytes(300, 3, 4));
    // Two paths can be kept below od and two cannot. The third goes up and back into the scratch
    // folder by its last name: for a folder /tmp/abc it is ../abc/outside.bin. That file exists,
    // as does the absolute one, so both are refused for their path and not because they cannot be
    // read.
    RunResult r = run_velkit({"pack", "--out-dir", "od", "in/a/b/deep.bin", "./in//top.bin",
                              "../" + dir.path.substr(dir.path.rfind('/') + 1) + "/outside.bin",
                              dir / "outside.bin"},
                             dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "od/in/a/b/deep.bin.cmp"), encode(read_file(dir / "in/a/b/deep.bin")));
    // The path ./in//top.bin is tidied before it is joined to the output folder, so the result is
    // od/in/top.bin.cmp.
    EXPECT_EQ(read_file(dir / "od/in/top.bin.cmp"), encode(read_file(dir / "in/top.bin")));
    EXPECT_TRUE(contains(r.err, "a path with '..' would leave --out-dir")) << r.err;
    EXPECT_TRUE(contains(r.err, "an absolute path cannot be kept below --out-dir")) << r.err;
    // in is the sole entry of od, so neither refused file was written there under a shortened
    // name.
    EXPECT_EQ(list_dir(dir / "od"), std::vector<std::string>{"in"});
    EXPECT_TRUE(contains(r.out, "total: 4 files")) << r.out;
}

TEST(Velkit, PipesGiveTheBytesOfTheFileForm)
{
    Files f;
    // The command is already quoted for the shell, so it can be joined into the lines below even
    // if its path holds spaces.
    std::string v = velkit_command();
    ASSERT_EQ(run_velkit({"pack", "map.bin"}, f.dir.path).status, 0);
    Bytes stream = read_file(f.dir / "map.bin.cmp");
    // The data takes standard output here, so the report has to move to standard error to keep it
    // out of the stream. The shell returns the status of the last command in a pipe, which is
    // velkit.
    RunResult r = run_shell("cat map.bin | " + v + " pack - > piped.cmp", f.dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "packed (standard input) -> (standard output)")) << r.err;
    EXPECT_EQ(read_file(f.dir / "piped.cmp"), stream);
    // -c and -o - are two ways to ask for standard output. Joined by &&, the line has status 0
    // only if both runs succeed.
    r = run_shell(v + " pack -c map.bin > c.cmp && " + v + " pack -o - map.bin > o.cmp", f.dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(f.dir / "c.cmp"), stream);
    EXPECT_EQ(read_file(f.dir / "o.cmp"), stream);

    r = run_shell(v + " unpack - < map.bin.cmp > piped.bin && " + v +
                      " unpack -c map.bin.cmp > c.bin",
                  f.dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(f.dir / "piped.bin"), f.map);
    EXPECT_EQ(read_file(f.dir / "c.bin"), f.map);
    // The input comes from a pipe but the output has a name, so standard output is free and the
    // report goes there again.
    r = run_shell(v + " pack - -o named.cmp < map.bin", f.dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, "-> 'named.cmp'")) << "report on standard output: " << r.out;
    EXPECT_EQ(read_file(f.dir / "named.cmp"), stream);
}

TEST(Velkit, ReportOnStandardOutputDiagnosticsOnStandardError)
{
    Files f;
    write_file(f.dir / "good.cmp", encode(f.text));
    // The marker 01 and a literal 0x41, but no end code: one byte can be decoded before the data
    // runs out, hence the 3 -> 1 byte in the report.
    write_file(f.dir / "damaged.cmp", hex("01 00 41"));
    RunResult r = run_velkit({"unpack", "good.cmp", "missing.cmp", "damaged.cmp", "text.bin"}, f.dir.path);
    EXPECT_EQ(r.status, 1);
    size_t stream = encode(f.text).size();
    // The whole text is compared, so a stray line would show. The total counts all four files but
    // adds up the bytes of the good one alone: the 3 -> 1 of the damaged file is left out. The
    // percentage is output over input, so for unpacking it is normally above 100.
    EXPECT_EQ(r.out, "unpacked 'good.cmp' -> 'good': " + std::to_string(stream) +
                         " -> 336 bytes\n"
                         "not unpacked 'damaged.cmp': damaged, 3 -> 1 byte; nothing written "
                         "(--keep-damaged writes what it holds to 'damaged')\n"
                         "total: 4 files, " + std::to_string(stream) + " -> 336 bytes (" +
                         percent_text(336, stream) + "), 3 with errors\n");
    // One line for each failed file, in the order of the arguments. The damaged stream gives a
    // warning here and its outcome in the report, while the other two appear just here.
    EXPECT_EQ(r.err,
              "error: 'missing.cmp': cannot read it (File open error: No such file or directory)\n"
              "warning: 'damaged.cmp': No end code found!\n"
              "error: 'text.bin': not compressed (its first byte is 0x48, not 0x01)\n");
    EXPECT_FALSE(exists(f.dir / "damaged"));

    // -f is there because the first run already wrote good; without it that file would add an
    // error and the comparison with the first run's diagnostics would fail. -q silences the report
    // and nothing else.
    RunResult quiet = run_velkit(
        {"unpack", "-q", "-f", "good.cmp", "missing.cmp", "damaged.cmp", "text.bin"}, f.dir.path);
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, r.err);
}

TEST(Velkit, JsonIsOneObjectPerFileAndATotal)
{
    if (!have_python())
        GTEST_SKIP() << "python3 with its json module is not installed";
    Files f;
    // A stream small enough to follow by hand: marker 01, literal 00 41, far copy FC 00 00, byte
    // run F1 05 42, end code FF. That is 1 + 2 + 3 + 3 + 1 = 10 bytes. It decodes to 1 + 4 + 9 =
    // 14 bytes, the sizes expected below.
    write_file(f.dir / "s.cmp", hex("01 00 41 FC 00 00 F1 05 42 FF"));
    std::string v = velkit_command(), h = helper_command();
    size_t greedy = encode(f.map).size();
    RunResult r = run_shell(
        v + " pack --json --max-size 100 text.bin map.bin missing | " + h + " json", f.dir.path);
    // The helper turns the JSON into lines of text, which are compared in full. Both streams
    // exceed 100 bytes, yet their sizes are given and added to the total although nothing is
    // written. With one error and two files over budget the final status is 1, so the error
    // outranks the budget's 2.
    EXPECT_EQ(r.out, "file text.bin over budget budget=100 input_bytes=336 output_bytes=" +
                         std::to_string(encode(f.text).size()) +
                         "\nfile map.bin over budget budget=100 input_bytes=" + std::to_string(f.map.size()) +
                         " output_bytes=" + std::to_string(greedy) +
                         "\nfile missing error \ntotal errors=1 files=3 input_bytes=" +
                         std::to_string(336 + f.map.size()) + " output_bytes=" +
                         std::to_string(encode(f.text).size() + greedy) +
                         " over_budget=2 skipped=0 status=1\n")
        << r.err;
    r = run_shell(v + " check --json --best s.cmp | " + h + " json", f.dir.path);
    // The saving is the 10 bytes of the file less the size of the smallest stream for the same 14
    // decoded bytes. It is computed here, so the test does not fix the encoder's result as a
    // number.
    size_t saving = 10 - smallest_stream(decode(hex("01 00 41 FC 00 00 F1 05 42 FF")).bytes).size();
    EXPECT_EQ(r.out, "file s.cmp valid best_saving=" + std::to_string(saving) +
                         " input_bytes=10 output_bytes=14\n"
                     "total errors=0 files=1 input_bytes=10 output_bytes=14 over_budget=0 skipped=0 status=0\n")
        << r.err;
    r = run_shell(v + " list --json s.cmp | " + h + " json", f.dir.path);
    EXPECT_EQ(r.out, "file s.cmp input_bytes=10 output_bytes=14\n"
                     "total errors=0 files=1 input_bytes=10 output_bytes=14 status=0\n")
        << r.err;
    // The helper's lines leave out the single codes, so this looks at the JSON text itself. The
    // copy starts at offset 3, after the marker and the two-byte literal; its code 252 is 0xFC,
    // and its output begins after the one literal byte.
    r = run_shell(v + " list --json s.cmp", f.dir.path);
    EXPECT_TRUE(contains(r.out, "{\"offset\": 3, \"code\": 252, \"kind\": \"COPY_FAR\", \"operands\": "
                                "\"distance=1\", \"stream_bytes\": 3, \"output_offset\": 1, \"output_bytes\": 4}"))
        << r.out;
    r = run_shell(v + " unpack --json -o out s.cmp | " + h + " json", f.dir.path);
    EXPECT_TRUE(contains(r.out, "file s.cmp unpacked input_bytes=10 output_bytes=14\n")) << r.out << r.err;
}

TEST(Velkit, BudgetsAcceptTheDocumentedForms)
{
    Files f;
    size_t greedy = encode(f.map).size();
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // The limit is inclusive: a budget of exactly the stream's size passes, and one byte less
    // gives status 2.
    std::string just = std::to_string(greedy), under = std::to_string(greedy - 1);
    char hex_budget[32];
    std::snprintf(hex_budget, sizeof hex_budget, "0x%zx", greedy);
    const Case cases[] = {
        {{"--max-size", just}, 0},
        {{"--max-size=" + just}, 0},
        {{"--max-size", hex_budget}, 0},
        {{"--max-size", under}, 2},
        {{"--max-size=1K"}, greedy <= 1024 ? 0 : 2},
        {{"--max-size=1M"}, 0},
    };
    for (const Case& c : cases) {
        // The passes that fit leave a map.bin.cmp behind, so -f keeps the next ones from failing
        // on it.
        std::vector<std::string> args{"pack", "-f", "map.bin"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run_velkit(args, f.dir.path);
        EXPECT_EQ(r.status, c.status) << c.args[0] << r.out << r.err;
    }
    RunResult r = run_velkit({"pack", "-f", "map.bin", "--max-size", "0x10"}, f.dir.path);
    // 0x10 is 16, so the excess is the stream's size less 16, while the message repeats the budget
    // in the form it was typed.
    EXPECT_TRUE(contains(r.out, "over budget: 'map.bin': " + std::to_string(greedy) + " bytes, " +
                                    std::to_string(greedy - 16) + " over 0x10; nothing written"))
        << r.out;
}

TEST(Velkit, FitPacksTheSmallestStreamOnlyWhereGreedyIsOver)
{
    Files f;
    Bytes hopeless = random_bytes(700, 8);
    write_file(f.dir / "noise.bin", hopeless);
    size_t greedy = encode(f.map).size(), best = smallest_stream(f.map).size();
    // The three inputs must fall on different sides of the budget, which is the size of the
    // smallest map stream: text fits with the greedy encoder, map fits only with the smallest
    // stream, and the greedy stream of the noise is too large. If an encoder or an input changes,
    // these stop the test before it checks something else.
    ASSERT_LT(best, greedy);
    ASSERT_GT(encode(hopeless).size(), best);
    ASSERT_LT(encode(f.text).size(), best);
    RunResult r = run_velkit({"pack", "--fit", "--max-size", std::to_string(best), "text.bin",
                              "map.bin", "noise.bin"},
                             f.dir.path);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    // The greedy stream already fits, so --fit must keep it and not replace it with a smaller one.
    EXPECT_EQ(read_file(f.dir / "text.bin.cmp"), encode(f.text));
    EXPECT_EQ(read_file(f.dir / "map.bin.cmp"), smallest_stream(f.map));
    EXPECT_FALSE(exists(f.dir / "noise.bin.cmp"));
    EXPECT_TRUE(contains(r.out, "the smallest stream to fit " + std::to_string(best))) << r.out;
    EXPECT_TRUE(contains(r.out, "over budget: 'noise.bin'")) << r.out;
}

TEST(Velkit, BudgetsFileGivesEachFileItsSlot)
{
    Files f;
    size_t text_stream = encode(f.text).size(), map_stream = encode(f.map).size();
    // The list mixes the forms the reader has to accept: a comment line, a line ending in a
    // carriage return and newline, an empty line, several spaces before the path, and ./map.bin
    // for the file given as map.bin. The slot for map is one byte short of its greedy stream.
    std::string list = "# slot sizes\n" + std::to_string(text_stream) + " text.bin\r\n\n" +
                       std::to_string(map_stream - 1) + "   ./map.bin\n";
    write_file(f.dir / "slots.txt", Bytes(list.begin(), list.end()));
    RunResult r = run_velkit({"pack", "--budgets", "slots.txt", "text.bin", "map.bin"}, f.dir.path);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(exists(f.dir / "text.bin.cmp"));
    EXPECT_FALSE(exists(f.dir / "map.bin.cmp"));
    EXPECT_TRUE(contains(r.out, "'map.bin': " + std::to_string(map_stream) + " bytes, 1 over")) << r.out;

    // The same slot with --fit: the smallest stream is at least one byte shorter, so it goes in.
    // No -f is needed, as the run before wrote nothing for this file.
    r = run_velkit({"pack", "--budgets", "slots.txt", "--fit", "map.bin"}, f.dir.path);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(f.dir / "map.bin.cmp"), smallest_stream(f.map));

    // A size with no path after it, which the message reports with the list's name and line
    // number.
    std::string bad = "64K\n";
    write_file(f.dir / "bad.txt", Bytes(bad.begin(), bad.end()));
    r = run_velkit({"pack", "-f", "--budgets", "bad.txt", "text.bin"}, f.dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "'bad.txt' line 1: expected 'SIZE PATH'")) << r.err;
}

TEST(Velkit, UnpackAtOffsetStopsAtTheEndCodeAndShowsTheOffsetAsTyped)
{
    Files f;
    Bytes stream = encode(f.text);
    // The stream starts at byte 1000, which is 0x3E8, and 500 other bytes follow it. The decoder
    // has to stop at the end code, and the size it reports must leave those 500 bytes out.
    Bytes image = concat({random_bytes(1000, 9), stream, random_bytes(500, 10)});
    write_file(f.dir / "disc.img", image);
    RunResult r = run_velkit({"unpack", "--offset", "0x3E8", "disc.img", "-o", "out.bin"}, f.dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(f.dir / "out.bin"), f.text);
    EXPECT_TRUE(contains(r.out, "the stream at offset 0x3E8 occupies " + std::to_string(stream.size()) +
                                    " bytes"))
        << r.out;
    // One byte before the stream's start, given in decimal this time and repeated in decimal in
    // the message.
    r = run_velkit({"unpack", "--offset=999", "disc.img", "-o", "bad.bin"}, f.dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "no compressed stream at offset 999")) << r.err;
}

TEST(Velkit, CheckIsFastByDefaultAndBestAddsTheSaving)
{
    Files f;
    // Both streams decode to the same data, so check finds both valid and differs only in whether
    // the greedy encoder would produce that very stream again.
    write_file(f.dir / "greedy.cmp", encode(f.map));
    write_file(f.dir / "best.cmp", smallest_stream(f.map));
    RunResult r = run_velkit({"check", "greedy.cmp", "best.cmp"}, f.dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string decoded = std::to_string(f.map.size()) + " bytes decoded, ";
    EXPECT_TRUE(contains(r.out, "checked 'greedy.cmp': valid, " + decoded +
                                    "exactly what the greedy encoder makes of them\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "checked 'best.cmp': valid, " + decoded +
                                    "not what the greedy encoder makes of them\n"))
        << r.out;
    r = run_velkit({"check", "--best", "greedy.cmp", "best.cmp"}, f.dir.path);
    // The greedy stream can shrink by the difference of the two sizes; the other is already the
    // smallest, so the same run must say that nothing is saved.
    size_t saving = encode(f.map).size() - smallest_stream(f.map).size();
    EXPECT_TRUE(contains(r.out, "them, --best saves " + std::to_string(saving) + " bytes\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "them, --best saves nothing\n")) << r.out;
}

TEST(Velkit, WithoutACommandEachFileGoesTheWayItsContentSays)
{
    Files f;
    write_file(f.dir / "level.cmp", encode(f.map));
    write_file(f.dir / "game.dat", encode(f.text)); // a stream under a name of the game's
    RunResult r = run_velkit({"level.cmp", "game.dat", "text.bin"}, f.dir.path);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(f.dir / "level"), f.map);
    // There is no .cmp to take off game.dat, so the output gets .bin added and the stream keeps
    // its name.
    EXPECT_EQ(read_file(f.dir / "game.dat.bin"), f.text);
    EXPECT_EQ(read_file(f.dir / "text.bin.cmp"), encode(f.text));
    EXPECT_TRUE(contains(r.out, "unpacked 'level.cmp' -> 'level'")) << r.out;
    EXPECT_TRUE(contains(r.out, "packed 'text.bin' -> 'text.bin.cmp'")) << r.out;

    r = run_velkit({"level.cmp", "text.bin"}, f.dir.path); // no-clobber holds here too
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "'level.cmp': its output 'level' already exists")) << r.err;
    // A first word is a command only if it is a command word.
    write_file(f.dir / "packing", f.text);
    // The name begins with the letters of pack but is not that word, so it is taken as a file and
    // packed.
    r = run_velkit({"packing"}, f.dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists(f.dir / "packing.cmp"));
    // --offset belongs to unpacking, and without a command word it is refused even though
    // level.cmp exists.
    r = run_velkit({"--offset", "3", "level.cmp"}, f.dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "--offset needs a command word")) << r.err;
}

// A large file among small ones takes most of the threads for its blocks,
// with either encoder: nothing written or reported may show it.
TEST(Velkit, ThreadsChangeNeitherFilesNorReports)
{
    ScratchDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
        names.push_back("f" + std::to_string(i));
        // File i has 2000 + 500 * i random bytes and i rows of 48, so the sizes run from 2000 to
        // 8028 bytes.
        write_file(dir / names.back(), concat({random_bytes(2000 + 500 * i, i, 4 + i), tile_map(i)}));
    }
    // Ten parts of 70000 random bytes and a few map rows each come to 702160 bytes, far more than
    // the small files, and their content varies from part to part.
    Bytes large;
    for (int part = 0; part < 10; ++part)
        large = concat({large, random_bytes(50000, 30 + part, 3 + part), tile_map(part),
                        random_bytes(20000, 50 + part)});
    names.push_back("large");
    write_file(dir / names.back(), large);
    // This file is not written, so the error for it takes part in the comparison of the two runs,
    // and both end with status 1. It has to stay last in the list, as the loop over the results
    // leaves out the last name.
    names.push_back("missing");
    velpack::Result greedy = velpack::encode(large.data(), large.size());
    velpack::Result smallest = velpack::encode_smallest(large.data(), large.size());
    for (const velpack::Result* expected : {&greedy, &smallest}) {
        // The addresses tell the two passes apart: the second one is for the smallest stream and
        // adds --best to both command lines.
        bool best = expected == &smallest;
        // Every run gets a folder of its own, so none meets the output of another and the files of
        // both runs can be compared afterwards.
        std::string one_dir = best ? "one-best" : "one", eight_dir = best ? "eight-best" : "eight";
        SCOPED_TRACE(best ? "--best" : "greedy");
        std::vector<std::string> one{"pack", "--jobs", "1", "--out-dir", one_dir};
        std::vector<std::string> eight{"pack", "-j8", "--out-dir", eight_dir};
        if (best) {
            one.push_back("--best");
            eight.push_back("--best");
        }
        one.insert(one.end(), names.begin(), names.end());
        eight.insert(eight.end(), names.begin(), names.end());
        RunResult a = run_velkit(one, dir.path), b = run_velkit(eight, dir.path);
        ASSERT_EQ(a.status, 1);
        ASSERT_EQ(b.status, 1);
        std::string a_out = a.out, b_out = b.out;
        // Cuts the folder out of each quoted output name: 'one/f0.cmp' becomes 'f0.cmp', since the
        // five characters from the quote to the slash are replaced by the quote alone. Each turn
        // removes one match, so the search comes to an end.
        for (auto* text : {&a_out, &b_out}) // the reports differ only in the directory
            for (size_t at; (at = text->find("'" + one_dir + "/")) != std::string::npos ||
                            (at = text->find("'" + eight_dir + "/")) != std::string::npos;)
                text->replace(at, text->find('/', at) - at + 1, "'");
        EXPECT_EQ(a_out, b_out);
        EXPECT_EQ(a.err, b.err);
        for (size_t i = 0; i + 1 < names.size(); ++i)
            EXPECT_EQ(read_file(dir / (one_dir + "/" + names[i] + ".cmp")),
                      read_file(dir / (eight_dir + "/" + names[i] + ".cmp")));
        // Equal files from both runs could still be wrong in the same way, so the large one is
        // also compared with the stream the library made in this process.
        EXPECT_EQ(read_file(dir / (eight_dir + "/large.cmp")),
                  Bytes(expected->data(), expected->data() + expected->size()));
    }
}

TEST(Velkit, ListShowsEveryCodeAndASummary)
{
    ScratchDir dir;
    // Ten bytes with a literal, a far copy, a byte run and the end code. The literal is listed at
    // offset 1, since the marker takes byte 0.
    write_file(dir / "s.cmp", hex("01 00 41 FC 00 00 F1 05 42 FF"));
    RunResult r = run_velkit({"list", "s.cmp"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "       1  00    LITERAL")) << r.out;
    EXPECT_TRUE(contains(r.out, "COPY_FAR         distance=1")) << r.out;
    EXPECT_TRUE(contains(r.out, "BYTE_RUN         value=0x42")) << r.out;
    // The last line sums the stream (marker included) and the output.
    std::string last = r.out.substr(r.out.rfind("\nall") + 1);
    // Reading by words makes the check independent of how the columns are padded.
    std::istringstream words(last);
    std::string label, stream_bytes, output_bytes;
    words >> label >> stream_bytes >> output_bytes;
    EXPECT_EQ(stream_bytes, "10") << r.out;
    EXPECT_EQ(output_bytes, "14") << r.out;

    // The byte run's code F1 is the last byte and its operands are absent, so the listing must
    // stop there. s.cmp is listed before it, and the heading with the file's name is expected for
    // the cut one.
    write_file(dir / "cut.cmp", hex("01 00 41 F1"));
    r = run_velkit({"list", "s.cmp", "cut.cmp"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "'cut.cmp':\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "cut off by the end of the file")) << r.out;
    EXPECT_TRUE(contains(r.err, "warning: 'cut.cmp': No end code found!")) << r.err;
}

TEST(Velkit, HelpForEveryCommandVersionAndUsageErrors)
{
    ScratchDir dir;
    const std::string version = "velkit " VELPACK_VERSION_STRING "\n";
    EXPECT_EQ(run_velkit({"--version"}, dir.path).out, version);
    EXPECT_EQ(run_velkit({"-V"}, dir.path).out, version);
    for (const char* command : {"pack", "unpack", "list", "check", "help"}) {
        RunResult help = run_velkit({"help", command}, dir.path);
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_TRUE(contains(help.out, std::string("Usage: velkit ") + command)) << help.out;
        // The text from "help X" and "X --help" has to be the same. The help command itself is
        // left out of that comparison.
        if (std::string(command) != "help") {
            EXPECT_EQ(run_velkit({command, "--help"}, dir.path).out, help.out);
        }
        std::istringstream lines(help.out);
        // Each line must stay within 79 characters, and the message names the command and the line
        // that is too long.
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 79u) << command << ": " << line;
    }
    EXPECT_TRUE(contains(run_velkit({"help", "pack"}, dir.path).out, "--max-size N"));
    EXPECT_TRUE(contains(run_velkit({"--help"}, dir.path).out, "Commands:"));
    EXPECT_TRUE(contains(run_velkit({"help"}, dir.path).out, "Commands:"));
    // --offset exists, but for another command, so the message has to say that pack does not take
    // it, and nothing may reach standard output.
    RunResult bad = run_velkit({"pack", "--offset", "3", "x"}, dir.path);
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(contains(bad.err, "--offset is not an option of pack")) << bad.err;
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(run_velkit({"pack", "-o", "x", "a", "b"}, dir.path).status, 1);
    EXPECT_EQ(run_velkit({"pack", "--suffix", "", "a"}, dir.path).status, 1);
    EXPECT_EQ(run_velkit({"pack", "--fit", "a"}, dir.path).status, 1);
    EXPECT_EQ(run_velkit({"help", "frobnicate"}, dir.path).status, 1);
    EXPECT_EQ(run_velkit({}, dir.path).status, 1);
}

// Bytes after the last carriage return or newline of what a terminal got.
std::vector<std::string> terminal_pieces(const std::string& screen)
{
    // Splits at each carriage return as well as each newline, because a progress line is redrawn
    // from its start: "ab\rcd\n" gives "ab", "cd" and an empty piece.
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : screen) {
        if (c == '\r' || c == '\n') {
            pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    // The rest is added even if it is empty, so the result has at least one piece and back() may
    // be called on it.
    pieces.push_back(piece);
    return pieces;
}

TEST(Velkit, ProgressLineStaysOnOneTerminalLine)
{
    if (!have_python())
        GTEST_SKIP() << "python3 with its pty module is not installed";
    ScratchDir dir;
    std::vector<std::string> args;
    for (int i = 0; i < 6; ++i) {
        std::string name = "a_rather_long_file_name_for_a_narrow_terminal_" + std::to_string(i) + ".bin";
        // Six files of 20000 bytes make the 120,000 that the progress line must show as its total.
        write_file(dir / name, random_bytes(20000, i, 8));
        args.push_back(name);
    }
    std::string command = helper_command() + " pty 40 " + velkit_command() + " pack --jobs 1";
    // The names are joined without quotes, which works because they hold just letters, digits,
    // underscores and a dot.
    for (const std::string& a : args)
        command += " " + a;
    RunResult r = run_shell(command, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    bool named = false;
    for (const std::string& piece : terminal_pieces(r.out)) {
        // One column less than the 40 of the terminal, so that a full line does not reach the last
        // column and wrap; a carriage return could not take the cursor back over two lines.
        EXPECT_LE(piece.size(), 39u) << "wraps: '" << piece << "'";
        // The long name does not fit, so it is shortened at its front: a piece with the count,
        // then the dots, then the end of the name must turn up at least once.
        named = named || (contains(piece, "/120,000 bytes, ...") && contains(piece, ".bin'"));
    }
    EXPECT_TRUE(named) << r.out;
    std::string last = terminal_pieces(r.out).back();
    // What stands on the last line at the end may consist of spaces alone, so the progress text
    // has been wiped.
    EXPECT_EQ(last.find_first_not_of(' '), std::string::npos) << "not cleared: '" << last << "'";

    // Not on a terminal: nothing of it.
    RunResult plain = run_velkit({"pack", "-f", args[0], args[1]}, dir.path);
    EXPECT_EQ(plain.err, "");
}

// A large file's encoder cuts it into blocks on several threads: the line
// moves as they end, before the file is done.
TEST(Velkit, ProgressLineMovesWithinALargeFile)
{
    if (!have_python())
        GTEST_SKIP() << "python3 with its pty module is not installed";
    ScratchDir dir;
    // 4 << 20 is 4,194,304 bytes, the total searched for below with its commas.
    write_file(dir / "big.bin", random_bytes(4 << 20, 21, 16));
    RunResult r = run_shell(helper_command() + " pty 80 " + velkit_command() + " pack -j4 big.bin",
                            dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    size_t within = 0;
    for (const std::string& piece : terminal_pieces(r.out)) {
        size_t slash = piece.find("/4,194,304 bytes, packing 'big.bin'");
        // "[0/1] " means that the one file is not finished yet, and its six characters are skipped
        // to reach the count. In "[0/1] 1,048,576/4,194,304 bytes" the slash is at 15, so
        // substr(6, 9) gives "1,048,576". A count of 0 is no progress and does not add to the sum.
        if (piece.compare(0, 6, "[0/1] ") == 0 && slash != std::string::npos)
            within += piece.substr(6, slash - 6) != "0";
    }
    EXPECT_GT(within, 0u) << "no count between 0 and the file's end: " << r.out;
}

// scan shows the bytes it has judged and the likely streams found, in digits
// grouped by thousands, on one line that it clears before its table.
TEST(Velkit, ScanShowsItsProgressOnATerminal)
{
    if (!have_python())
        GTEST_SKIP() << "python3 with its pty module is not installed";
    ScratchDir dir;
    Bytes image = random_bytes(3 << 20, 12);
    Bytes stream = encode(random_bytes(40000, 13, 4));
    // The stream overwrites image bytes from 1 << 20 on, so the image keeps its 3 << 20 =
    // 3,145,728 bytes and there is one known place to find, 0x100000.
    std::copy(stream.begin(), stream.end(), image.begin() + (1 << 20));
    write_file(dir / "image.bin", image);
    // One thread and several must both show the count and clean up the line.
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        RunResult r = run_shell(helper_command() + " pty 60 " + velkit_command() + " scan --jobs " +
                                    jobs + " image.bin",
                                dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> pieces = terminal_pieces(r.out);
        bool shown = false, counted = false;
        for (const std::string& piece : pieces) {
            EXPECT_LE(piece.size(), 59u) << "wraps: '" << piece << "'";
            shown = shown || (contains(piece, "/3,145,728 bytes, ") && contains(piece, "scanning 'image.bin'"));
            // The find must show on the progress line itself while the scan runs, not just in the
            // table at the end.
            counted = counted || contains(piece, " bytes, 1 likely, ");
        }
        EXPECT_TRUE(shown) << r.out;
        EXPECT_TRUE(counted) << "the stream, once judged: " << r.out;
        EXPECT_EQ(pieces.back().find_first_not_of(' '), std::string::npos) << "not cleared: " << r.out;
    }
    RunResult plain = run_velkit({"scan", "image.bin"}, dir.path);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err, "");
    // The row starts its line with the offset 0x100000, which is the 1 << 20 where the stream was
    // put.
    EXPECT_TRUE(contains(plain.out, "\n0x100000 ")) << plain.out;
}

} // namespace
