// velkit end to end: each command on a few files, budgets, streams inside
// larger files, threads, failures among several files.
#include <gtest/gtest.h>

#include <sstream>

#include "codec/best_encoder.h"
#include "support.h"

using namespace velpack;

namespace {

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

Bytes smallest_stream(const Bytes& input)
{
    OutputBuffer out = encode_best(input.data(), input.size());
    Bytes stream(out.base, out.base + out.pos);
    return stream;
}

// Tile-map-like data, where the optimal stream is far smaller than the greedy one.
Bytes tile_map(size_t rows)
{
    Bytes out;
    for (size_t r = 0; r < rows; ++r) {
        for (int t = 0; t < 4; ++t) {
            out.push_back(0);
            out.push_back(uint8_t(1 + r * 7 + t));
        }
        out.insert(out.end(), 40, 0);
    }
    return out;
}

struct Files {
    ScratchDir dir;
    Bytes text = concat({hex("48 65 72 6F 3A 20"), Bytes(30, 0x2E), random_bytes(300, 4, 16)});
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
    EXPECT_EQ(read_file(f.dir / "text.bin.cmp"), encode(f.text));
    EXPECT_EQ(read_file(f.dir / "map.bin.cmp"), encode(f.map));
    EXPECT_TRUE(contains(r.out, "packed 'text.bin' -> 'text.bin.cmp'")) << r.out;
    EXPECT_TRUE(contains(r.out, "total: 2 files")) << r.out;

    r = run_velkit({"unpack", "--out-dir", "plain", "text.bin.cmp", "map.bin.cmp"}, f.dir.path);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(f.dir / "plain/text.bin"), f.text);
    EXPECT_EQ(read_file(f.dir / "plain/map.bin"), f.map);
}

TEST(Velkit, BestGivesTheSmallestStream)
{
    Files f;
    RunResult r = run_velkit({"pack", "--best", "map.bin", "-o", "map.best"}, f.dir.path);
    ASSERT_EQ(r.status, 0) << r.out;
    Bytes best = read_file(f.dir / "map.best");
    EXPECT_EQ(best, smallest_stream(f.map));
    EXPECT_LT(best.size(), encode(f.map).size());
}

TEST(Velkit, BudgetRefusesLargerStreamsAndSaysWhetherBestFits)
{
    Files f;
    size_t greedy = encode(f.map).size(), best = smallest_stream(f.map).size();
    ASSERT_LT(best, greedy);
    std::string budget = std::to_string(best);
    RunResult r = run_velkit({"pack", "--max-size", budget, "map.bin"}, f.dir.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(exists(f.dir / "map.bin.cmp"));
    EXPECT_TRUE(contains(r.out, std::to_string(greedy - best) + " over")) << r.out;
    EXPECT_TRUE(contains(r.out, "--best fits")) << r.out;

    char hex_budget[32];
    std::snprintf(hex_budget, sizeof hex_budget, "0x%zx", best);
    r = run_velkit({"pack", "--best", "--max-size", hex_budget, "map.bin"}, f.dir.path);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(exists(f.dir / "map.bin.cmp"));

    r = run_velkit({"pack", "--best", "--max-size", std::to_string(best - 1), "map.bin", "-o", "x"},
                   f.dir.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.out, "1 over")) << r.out;
    EXPECT_FALSE(exists(f.dir / "x"));
}

TEST(Velkit, UnpackAtOffsetStopsAtTheEndCode)
{
    Files f;
    Bytes stream = encode(f.text);
    Bytes image = concat({random_bytes(1000, 9), stream, random_bytes(500, 10)});
    write_file(f.dir / "disc.img", image);
    RunResult r = run_velkit({"unpack", "--offset", "1000", "disc.img", "-o", "out.bin"}, f.dir.path);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(f.dir / "out.bin"), f.text);
    ASSERT_LT(stream.size(), 1000u); // printed without a thousands separator
    EXPECT_TRUE(contains(r.out, "occupies " + std::to_string(stream.size()) + " bytes")) << r.out;
    r = run_velkit({"unpack", "--offset", "999", "disc.img", "-o", "bad.bin"}, f.dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "no compressed stream at offset 999")) << r.out;
}

TEST(Velkit, ThreadsChangeNeitherFilesNorReports)
{
    ScratchDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
        names.push_back("f" + std::to_string(i));
        write_file(dir / names.back(), concat({random_bytes(2000 + 500 * i, i, 4 + i), tile_map(i)}));
    }
    std::vector<std::string> one{"pack", "--jobs", "1", "--out-dir", "one"};
    std::vector<std::string> eight{"pack", "--jobs", "8", "--out-dir", "eight"};
    one.insert(one.end(), names.begin(), names.end());
    eight.insert(eight.end(), names.begin(), names.end());
    RunResult a = run_velkit(one, dir.path), b = run_velkit(eight, dir.path);
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0);
    std::string a_out = a.out, b_out = b.out;
    for (auto* text : {&a_out, &b_out}) // the reports differ only in the directory
        for (size_t at; (at = text->find("'one/")) != std::string::npos || (at = text->find("'eight/")) != std::string::npos;)
            text->replace(at, text->find('/', at) - at + 1, "'");
    EXPECT_EQ(a_out, b_out);
    for (const std::string& name : names)
        EXPECT_EQ(read_file(dir / ("one/" + name + ".cmp")), read_file(dir / ("eight/" + name + ".cmp")));
}

TEST(Velkit, AFailureAmongSeveralFilesLeavesTheOthersDone)
{
    Files f;
    write_file(f.dir / "damaged.cmp", hex("01 00 41"));
    RunResult r = run_velkit({"unpack", "text.bin", "missing.cmp", "damaged.cmp"}, f.dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "'text.bin': not compressed")) << r.out;
    EXPECT_TRUE(contains(r.out, "'missing.cmp': cannot read it (File open error: No such file")) << r.out;
    EXPECT_TRUE(contains(r.out, "WARNING: No end code found!")) << r.out;
    EXPECT_EQ(read_file(f.dir / "damaged"), hex("41"));
    EXPECT_TRUE(contains(r.out, "total: 3 files")) << r.out;

    r = run_velkit({"pack", "--max-size", "10", "text.bin", "missing.bin"}, f.dir.path);
    EXPECT_EQ(r.status, 1); // an error outranks a file over budget
}

TEST(Velkit, CheckTellsGreedyMadeFromBestMade)
{
    Files f;
    write_file(f.dir / "greedy.cmp", encode(f.map));
    write_file(f.dir / "best.cmp", smallest_stream(f.map));
    RunResult r = run_velkit({"check", "greedy.cmp", "best.cmp"}, f.dir.path);
    ASSERT_EQ(r.status, 0) << r.out;
    size_t saving = encode(f.map).size() - smallest_stream(f.map).size();
    EXPECT_TRUE(contains(r.out, "'greedy.cmp': valid, ")) << r.out;
    EXPECT_TRUE(contains(r.out, "exactly what the greedy encoder makes of them, --best saves " +
                                    std::to_string(saving) + " bytes"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "'best.cmp': valid")) << r.out;
    EXPECT_TRUE(contains(r.out, "not what the greedy encoder makes of them, --best saves nothing"))
        << r.out;
}

TEST(Velkit, ListShowsEveryCodeAndASummary)
{
    ScratchDir dir;
    write_file(dir / "s.cmp", hex("01 00 41 FC 00 00 F1 05 42 FF"));
    RunResult r = run_velkit({"list", "s.cmp"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "       1  00    LITERAL")) << r.out;
    EXPECT_TRUE(contains(r.out, "COPY_FAR         distance=1")) << r.out;
    EXPECT_TRUE(contains(r.out, "BYTE_RUN         value=0x42")) << r.out;
    // The last line sums the stream (marker included) and the output.
    std::string last = r.out.substr(r.out.rfind("\nall") + 1);
    std::istringstream words(last);
    std::string label, stream_bytes, output_bytes;
    words >> label >> stream_bytes >> output_bytes;
    EXPECT_EQ(stream_bytes, "10") << r.out;
    EXPECT_EQ(output_bytes, "14") << r.out;
}

TEST(Velkit, HelpVersionAndUsageErrors)
{
    ScratchDir dir;
    EXPECT_EQ(run_velkit({"--version"}, dir.path).out, "velkit 1.0.0\n");
    RunResult help = run_velkit({"help", "pack"}, dir.path);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help.out, "--max-size N"));
    EXPECT_TRUE(contains(run_velkit({"--help"}, dir.path).out, "Commands:"));
    RunResult bad = run_velkit({"pack", "--offset", "3", "x"}, dir.path);
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(contains(bad.err, "--offset is not an option of pack"));
    EXPECT_EQ(run_velkit({"pack", "-o", "x", "a", "b"}, dir.path).status, 1);
    EXPECT_EQ(run_velkit({"frobnicate"}, dir.path).status, 1);
}

} // namespace
