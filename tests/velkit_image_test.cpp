// velkit on streams inside a disc image, end to end: scan finds them at
// sector-aligned and unaligned offsets between random bytes, its JSON feeds
// unpack, and insert writes an edited file back only where it fits, without
// touching a byte outside the slot, and losing nothing when a write fails.
#include <gtest/gtest.h>

#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "codec/velpack.h"
#include "picture/velpack_picture.h"
#include "picture_support.h"
#include "velkit_support.h"

namespace {

std::string hex_offset(size_t offset)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%zX", offset);
    return text;
}

// What the tests expect at one spot of the image: where the stream begins, the content it must
// decode to, and the encoded bytes lying there. The stream's size is also the default slot size
// that insert is checked against.
struct Placed {
    size_t offset;
    Bytes plain;
    Bytes stream;
};

// Random bytes with greedy streams placed in them: one at the very start,
// two on sectors, one unaligned, one right behind it, and one that ends
// with the image.
struct DiscImage {
    // The members are built in this order before the constructor body runs, so the directory and
    // the noise exist when the first stream is placed. The directory belongs to the object, which
    // has to outlive the commands run in it.
    ScratchDir dir;
    std::vector<Placed> placed;
    // 24 sectors of 2048 bytes, 49152 in all. The seed is fixed, so the noise, and whatever it
    // happens to decode to, is the same on each run; expectations about the noise between the
    // streams rest on that.
    Bytes image = random_bytes(0x800 * 24, 77);

    // Places the streams in ascending order of offset, which the comparisons with the scan's table
    // rely on, and writes the file last so that it holds all of them.
    DiscImage()
    {
        place(0, concat({hex("48 65 72 6F 3A 20"), Bytes(30, 0x2E), random_bytes(300, 4, 16)}));
        place(0x800 * 3, tile_map(40));
        // Starts at 14336 + 291 = 14627, that is 0x3923: off the sector grid, so a scan with
        // --align 2048 must miss it. This is placed[2], the stream that the insert tests replace.
        place(0x800 * 7 + 0x123, random_bytes(2500, 21, 6));
        // Reads the end of the stream placed just before, so this call must stay directly after
        // that one. No byte lies between the two streams: a scan has to stop the first at its end
        // code and start again at once.
        place(placed.back().offset + placed.back().stream.size(), repeat(ramp(48, 0x30, 3), 20));
        place(0x800 * 12, concat({Bytes(200, 0), random_bytes(700, 5, 40)}));
        Bytes last = concat({ramp(256, 0, 1), random_bytes(400, 6, 12)});
        // The offset is worked back from the encoded size, so the end code is the last byte of the
        // image and a scan that needs bytes after a stream would miss it.
        place(image.size() - encode(last).size(), last);
        write_file(dir / "disc.img", image);
    }

    // Encodes the content, copies it over the noise and records it. The copy is not
    // bounds-checked: offset plus encoded size must stay within the image. Nor is overlap checked,
    // and a later stream laid over an earlier one would leave the earlier record false. The cast
    // is there because iterator arithmetic takes a signed distance.
    void place(size_t offset, const Bytes& plain)
    {
        Bytes stream = encode(plain);
        std::copy(stream.begin(), stream.end(), image.begin() + long(offset));
        placed.push_back({offset, plain, stream});
    }

    // The file as it is on disk now. The member 'image' stays as it was built, so comparing the
    // two shows whether a command changed anything.
    Bytes image_file() const { return read_file(dir / "disc.img"); }
};

// A row of scan's table: offset, stream bytes, decoded bytes, greedy, and
// the verdict's first word.
struct Row {
    std::string offset;
    size_t stream = 0, decoded = 0;
    bool greedy = false;
    std::string verdict;
    // Leaves the verdict out, so comparing two rows says nothing about it; a test that cares has
    // to check the verdict by itself. The word read from the table can carry a comma, as in
    // "likely, a TIM picture", and would then differ from a plain "likely".
    bool operator==(const Row& o) const
    {
        return offset == o.offset && stream == o.stream && decoded == o.decoded && greedy == o.greedy;
    }
};

// Lets a failed comparison print the rows in a readable form. The verdict is left out here as it
// is in the comparison.
std::ostream& operator<<(std::ostream& os, const Row& r)
{
    return os << r.offset << " " << r.stream << " " << r.decoded << (r.greedy ? " greedy" : "");
}

// Picks the table's rows out of the whole report by their leading "0x"; headings, summary lines
// and blank lines are skipped. A row keeps its first five words, so notes after the verdict, such
// as another possible start, are dropped and have to be searched for in the raw text.
std::vector<Row> table_rows(const std::string& out)
{
    std::vector<Row> rows;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // A line shorter than two characters is no problem: compare() takes what there is, finds
        // it different, and the line is skipped.
        if (line.compare(0, 2, "0x") != 0)
            continue;
        std::istringstream words(line);
        Row r;
        std::string flag;
        words >> r.offset >> r.stream >> r.decoded >> flag >> r.verdict;
        // Any word other than "yes" counts as not greedy, so a row in an unexpected format shows
        // up as a mismatch and not as a parse error.
        r.greedy = flag == "yes";
        rows.push_back(r);
    }
    return rows;
}

// Greedy streams from 1024 stream bytes on are likely, smaller ones weak.
const size_t LIKELY_SIZE = 1024;

// The verdict expected from size and greediness alone: a greedy stream of 1024 bytes is likely,
// one of 1023 is weak. It does not cover a stream of the smallest encoder, which the scan calls
// likely although it is not greedy, so use it only on images that hold none.
std::string verdict_of(size_t stream, bool greedy)
{
    return !greedy ? "unlikely" : stream >= LIKELY_SIZE ? "likely" : "weak";
}

// Keeps the order of the rows, so that the result can be compared directly with another table.
std::vector<Row> greedy_rows(const std::vector<Row>& rows)
{
    std::vector<Row> out;
    for (const Row& r : rows)
        if (r.greedy)
            out.push_back(r);
    return out;
}

// The rows a scan should print for the placed streams. With aligned_only, streams off the sector
// grid are left out: offset 6144 is 3 * 2048 and stays, 14627 leaves a remainder of 291 and goes.
std::vector<Row> rows_of(const std::vector<Placed>& placed, bool aligned_only)
{
    std::vector<Row> rows;
    for (const Placed& p : placed)
        if (!aligned_only || p.offset % 2048 == 0)
            rows.push_back({hex_offset(p.offset), p.stream.size(), p.plain.size(), true,
                            verdict_of(p.stream.size(), true)});
    return rows;
}

// The placed streams among the rows, each once.
std::vector<Row> placed_rows(const std::vector<Row>& rows, const std::vector<Placed>& placed)
{
    // The outer loop runs over the scan's rows, so the result has the order of the report, not
    // that of the placed list. Comparing it with rows_of() therefore also checks that the scan
    // reports by ascending offset, and a stream reported twice would appear twice and fail.
    std::vector<Row> out;
    for (const Row& r : rows)
        for (const Placed& p : placed)
            if (r.offset == hex_offset(p.offset))
                out.push_back(r);
    return out;
}

// Builds the image expected after an insert. The image comes in by value, so the caller's copy
// stays untouched for the next comparison. The contents must fit between the offset and the end,
// as the copy does not check.
Bytes with_slot(Bytes image, size_t offset, const Bytes& contents)
{
    std::copy(contents.begin(), contents.end(), image.begin() + long(offset));
    return image;
}

// Takes one full listing with --all as the reference, checks it against the placed streams, and
// then checks that the shorter listings are exactly the parts of it that their options promise.
TEST(VelkitImage, ScanFindsEveryStreamAlignedOrNot)
{
    DiscImage d;
    RunResult r = run_velkit({"scan", "--all", "disc.img"}, d.dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Row> rows = table_rows(r.out);
    EXPECT_EQ(placed_rows(rows, d.placed), rows_of(d.placed, false)) << r.out;
    size_t unlikely = 0;
    // Goes through the noise's accidental streams as well as the placed ones, and counts the ones
    // that are not greedy for the summary lines checked further down.
    for (const Row& row : rows) {
        EXPECT_EQ(row.verdict, verdict_of(row.stream, row.greedy)) << row;
        unlikely += !row.greedy;
        // Random bytes make greedy streams only of a few hundred bytes.
        if (placed_rows({row}, d.placed).empty() && row.greedy) {
            EXPECT_LT(row.stream, LIKELY_SIZE) << row;
        }
    }
    // Without at least one unlikely row, the checks of what --greedy-only leaves out would pass
    // without testing anything.
    EXPECT_GT(unlikely, 0u) << "random bytes decode now and then: " << r.out;
    EXPECT_TRUE(contains(r.out, "scanned 'disc.img': ")) << r.out;

    RunResult greedy = run_velkit({"scan", "--all", "--greedy-only", "disc.img"}, d.dir.path);
    // Filtering by the greedy flag gives the right expectation here because the image holds no
    // stream of the smallest encoder, which --greedy-only would keep too.
    EXPECT_EQ(table_rows(greedy.out), greedy_rows(rows)) << greedy.out;
    EXPECT_TRUE(contains(greedy.out, ", " + std::to_string(unlikely) + " unlikely left out\n"))
        << greedy.out;

    // Without --all the table lists the likely streams, and a line counts
    // the others and names the option that lists them.
    RunResult brief = run_velkit({"scan", "disc.img"}, d.dir.path);
    // The brief table and its counts are derived from the full listing, so noise that happens to
    // decode to a weak stream is counted on both sides.
    std::vector<Row> likely;
    size_t weak = 0;
    for (const Row& row : rows) {
        if (row.verdict == "likely")
            likely.push_back(row);
        weak += row.verdict == "weak";
    }
    EXPECT_EQ(table_rows(brief.out), likely) << brief.out;
    EXPECT_TRUE(contains(brief.out, "\nnot listed: " + std::to_string(weak) + " weak, " +
                                        std::to_string(unlikely) + " unlikely (--all lists them)\n"))
        << brief.out;
    // With both reductions in force the line counts only the weak streams as not listed; the
    // unlikely ones were already ruled out by --greedy-only.
    greedy = run_velkit({"scan", "--greedy-only", "disc.img"}, d.dir.path);
    EXPECT_TRUE(contains(greedy.out, "\nnot listed: " + std::to_string(weak) +
                                         " weak (--all lists them)\n"))
        << greedy.out;

    // Unlikely rows are filtered out before the comparison, since noise at a sector start may
    // decode as well. The report also shows the settings in force, among them the default minimum
    // of 64 decoded bytes.
    r = run_velkit({"scan", "--all", "--align", "2048", "disc.img"}, d.dir.path);
    EXPECT_EQ(greedy_rows(table_rows(r.out)), rows_of(d.placed, true)) << r.out;
    EXPECT_TRUE(contains(r.out, "(align 2048, min size 64)")) << r.out;

    // Each stream is kept only while it decodes to --min-size bytes.
    size_t smallest = SIZE_MAX;
    for (const Placed& p : d.placed)
        smallest = std::min(smallest, p.plain.size());
    // The limit is inclusive: at exactly the smallest content's size all six placed streams stay,
    // and one byte more drops one, leaving five. The comparison in the expected count turns into 0
    // or 1, which relies on a single stream having the smallest size.
    for (size_t min : {smallest, smallest + 1}) {
        r = run_velkit({"scan", "--all", "--min-size", std::to_string(min), "disc.img"}, d.dir.path);
        EXPECT_EQ(placed_rows(table_rows(r.out), d.placed).size(), d.placed.size() - (min > smallest))
            << r.out;
    }
}

// Random bytes just before a stream can decode into a longer greedy stream
// that takes the real one's marker and first literals as its own literals
// and then follows its codes to its end code. Both are greedy; the scan
// reports the longer and says where the other starts.
TEST(VelkitImage, ScanSaysWhereAStreamMayStartInstead)
{
    // Builds the ambiguous case by hand. A literal code holds its count less one, so the 60 random
    // bytes at the head of the content give a first code of 59, and the test can work out exactly
    // where the second code lies.
    ScratchDir dir;
    Bytes head = random_bytes(60, 41);
    Bytes content = concat({head, tile_map(40), ramp(200, 3, 1)});
    Bytes real = encode(content);
    ASSERT_EQ(real[1], uint8_t(head.size() - 1)) << "the stream begins with one literal run";
    const size_t at = 5000, before = 50;
    Bytes image = random_bytes(9000, 42);
    std::copy(real.begin(), real.end(), image.begin() + long(at));
    // The false start is at 4950. Its code, 50 + 60 - 1 = 109, takes 110 literals from 4952 up to
    // 5061: 48 bytes of noise, the real marker and first code, and the 60 real literals. The next
    // byte, 5062, is the real stream's second code, so from there both readings run the same way.
    size_t start = at - before;
    image[start] = 0x01;
    image[start + 1] = uint8_t(before + head.size() - 1); // literals up to its second code
    // The buffer passed on reaches to the image's end, so other bytes follow the end code. The
    // check is made with the option for a stream inside a larger file, and stream_size then tells
    // where the stream ended.
    velpack::DecodeOptions embedded;
    embedded.embedded = true;
    velpack::GreedyCheck longer =
        velpack::check_greedy(image.data() + start, image.size() - start, embedded);
    // Makes sure the hand-made stream is greedy and has no warnings before velkit is run;
    // otherwise a failure below could come from the setup and not from the scan.
    ASSERT_TRUE(longer.greedy && longer.warnings == 0);
    ASSERT_EQ(start + longer.stream_size, at + real.size()) << "both end at the same end code";
    write_file(dir / "disc.img", image);

    RunResult r = run_velkit({"scan", "--all", "disc.img"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    // The space after the offset keeps the search from matching a longer number that begins with
    // the same digits.
    EXPECT_TRUE(contains(r.out, hex_offset(start) + " ")) << r.out;
    EXPECT_TRUE(contains(r.out, ", or from " + hex_offset(at) + " on\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "; 1 with an uncertain start\n")) << r.out;
    r = run_velkit({"scan", "--json", "disc.img"}, dir.path);
    // The whole record is compared as text, so the order of the keys and the spacing are part of
    // what is checked. "other_start" is a decimal number here, while the table gives it in hex.
    EXPECT_TRUE(contains(r.out, "{\"offset\": " + std::to_string(start) + ", \"stream_bytes\": " +
                                    std::to_string(longer.stream_size) + ", \"output_bytes\": " +
                                    std::to_string(longer.plain_size) +
                                    ", \"greedy\": true, \"verdict\": \"" +
                                    verdict_of(longer.stream_size, true) + "\", \"other_start\": " +
                                    std::to_string(at) + ", \"smallest\": false}"))
        << r.out;
}

TEST(VelkitImage, ScanReportIsTheSameForAnyNumberOfJobs)
{
    // Larger than the stretches threads take, with streams across their
    // edges (1 MiB apart).
    ScratchDir dir;
    // The image is 3 MiB. The offsets below put one stream 700 bytes before the 1 MiB edge and
    // another 3 bytes before the 2 MiB edge, so the latter has just its first bytes on the near
    // side.
    Bytes image = random_bytes(3 << 20, 99);
    size_t n = 0;
    for (size_t at : {size_t(0x800), size_t((1 << 20) - 700), size_t((1 << 20) + 0x4001),
                      size_t((2 << 20) - 3), size_t((2 << 20) + 0x10000)}) {
        // The content changes with n, so no two streams are alike and a report that mixed up two
        // of them could not pass as the same text.
        Bytes stream = encode(concat({tile_map(20 + n), random_bytes(900, uint32_t(n), 9)}));
        std::copy(stream.begin(), stream.end(), image.begin() + long(at));
        ++n;
    }
    write_file(dir / "big.img", image);
    for (const char* align : {"1", "2048"}) {
        SCOPED_TRACE(std::string("--align ") + align);
        RunResult one = run_velkit({"scan", "--all", "--jobs", "1", "--align", align, "big.img"}, dir.path);
        // The short form -j4 is used here and --jobs 4 for the JSON below, so both spellings are
        // covered.
        RunResult four = run_velkit({"scan", "--all", "-j4", "--align", align, "big.img"}, dir.path);
        ASSERT_EQ(one.status, 0) << one.err;
        EXPECT_EQ(one.out, four.out);
        // Guards against two reports that agree because both are missing streams. Of the five
        // offsets, 0x800 and 2 MiB + 0x10000 are multiples of 2048, hence 2 for the aligned run.
        // It is a lower bound because noise may add greedy streams.
        EXPECT_GE(greedy_rows(table_rows(one.out)).size(), std::string(align) == "1" ? 5u : 2u)
            << one.out;
        one = run_velkit({"scan", "--json", "--jobs", "1", "--align", align, "big.img"}, dir.path);
        four = run_velkit({"scan", "--json", "--jobs", "4", "--align", align, "big.img"}, dir.path);
        EXPECT_EQ(one.out, four.out);
    }
}

// Follows the path a user takes: scan to a file, unpack from that file, then unpack again with the
// outputs present, into another directory, and for an image the scan does not name.
TEST(VelkitImage, ScanJsonFeedsUnpackAndTheOutputsAreTheOriginals)
{
    DiscImage d;
    RunResult r = run_shell(velkit_command() + " scan --greedy-only --json disc.img > scan.json",
                            d.dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    // The table needs --all to show weak streams, while the JSON lists them without it. This
    // second listing gives the number of streams that unpack must report in its total.
    RunResult scan = run_velkit({"scan", "--all", "--greedy-only", "disc.img"}, d.dir.path);
    r = run_velkit({"unpack", "--from-scan", "scan.json"}, d.dir.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const Placed& p : d.placed) {
        std::string name = "disc.img@" + hex_offset(p.offset) + ".bin";
        EXPECT_EQ(read_file(d.dir / name), p.plain) << name;
        EXPECT_TRUE(contains(r.out, "unpacked 'disc.img' -> '" + name + "': " +
                                        std::to_string(p.stream.size()) + " -> "))
            << r.out;
    }
    // The total is taken from the scan's table and not from the placed list, since the noise may
    // hold greedy streams that are unpacked as well.
    EXPECT_TRUE(contains(r.out, "total: " + std::to_string(table_rows(scan.out).size()) +
                                    " streams, "))
        << r.out;

    // No-clobber: an edited output survives a second run.
    std::string first = "disc.img@" + hex_offset(d.placed[0].offset) + ".bin";
    // Different bytes go into one output so that an overwrite would show; with the original
    // content a rewrite would leave no trace.
    write_file(d.dir / first, hex("45 44 49 54"));
    // './disc.img' is matched with the 'disc.img' named in the scan, and the './' as typed is
    // carried over into the output's name, which the message below shows.
    r = run_velkit({"unpack", "--from-scan", "scan.json", "./disc.img"}, d.dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(d.dir / first), hex("45 44 49 54"));
    EXPECT_TRUE(contains(r.err, "error: './disc.img': its output './" + first +
                                    "' already exists; nothing written (-f replaces it)"))
        << r.err;

    // The new directory holds none of the outputs, so the same scan file now succeeds without -f.
    r = run_velkit({"unpack", "--from-scan", "scan.json", "--out-dir", "plain"}, d.dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const Placed& p : d.placed)
        EXPECT_EQ(read_file(d.dir / ("plain/disc.img@" + hex_offset(p.offset) + ".bin")), p.plain);

    r = run_velkit({"unpack", "--from-scan", "scan.json", "other.img"}, d.dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "'other.img': the scan file 'scan.json' names no stream in it"))
        << r.err;
}

// What a script makes of a scan: one pretty-printed document, filtered.
TEST(VelkitImage, FromScanTakesAScriptsFilteredCopy)
{
    if (!have_python())
        GTEST_SKIP() << "python3 with its json module is not installed";
    DiscImage d;
    std::string keep = std::to_string(d.placed[2].offset);
    RunResult r = run_shell(
        velkit_command() + " scan --json disc.img | python3 -c '\n"
                           "import json, sys\n"
                           "objs = [json.loads(l) for l in sys.stdin]\n"
                           "for o in objs:\n"
                           "    if \"streams\" in o and isinstance(o[\"streams\"], list):\n"
                           "        o[\"streams\"] = [s for s in o[\"streams\"] if s[\"offset\"] == " +
            keep + "]\n"
                   "        o[\"note\"] = \"caf\\u00e9 \\\\ \\\"x\\\"\"\n"
                   "json.dump(objs, sys.stdout, indent=2)' > kept.json",
        d.dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_velkit({"unpack", "--from-scan", "kept.json"}, d.dir.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(d.dir / ("disc.img@" + hex_offset(d.placed[2].offset) + ".bin")),
              d.placed[2].plain);
    // The three files are the image, kept.json and the one output. If the filter had been ignored,
    // more outputs would be here.
    EXPECT_EQ(list_dir(d.dir.path).size(), 3u) << "one stream only";
    r = run_shell(velkit_command() + " scan --json disc.img | " + helper_command() + " json",
                  d.dir.path);
    // The status is that of the helper, the last command of the pipeline, so 0 means that it took
    // the scan's output without an error.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "file disc.img scanned align=1 candidates=")) << r.out;
}

// Covers text that is not JSON, JSON that is not a scan, and scans with unusable values. The
// messages are matched in part, so that each case pins the reason and not the full wording.
TEST(VelkitImage, ScanFilesThatAreNotScansAreUsageErrors)
{
    DiscImage d;
    struct Case {
        std::string text, message;
    };
    const Case cases[] = {
        {"not json", "line 1: expected a JSON value"},
        {"{\"type\": \"total\", \"streams\": 3}\n", "holds no scan"},
        {"{\"file\": \"disc.img\", \"streams\": [{\"offset\": -4}]}", "a whole number of bytes"},
        {"{\"file\": \"disc.img\",\n \"streams\": [{\"offset\": 1.5}]}", "line 2: each stream needs"},
        {"{\"streams\": []}", "needs the \"file\" they are in"},
        {"{\"file\": \"disc.img\", \"streams\": [", "line 1: the text ends"},
        {std::string(100, '[') + std::string(100, ']'), "nested more than 64 levels deep"},
        {"{\"file\": \"a\\x\", \"streams\": []}", "an unknown escape"},
    };
    for (const Case& c : cases) {
        write_file(d.dir / "bad.json", Bytes(c.text.begin(), c.text.end()));
        RunResult r = run_velkit({"unpack", "--from-scan", "bad.json"}, d.dir.path);
        EXPECT_EQ(r.status, 1) << c.text;
        EXPECT_TRUE(contains(r.err, "velkit: the scan file 'bad.json': ")) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << c.text << ": " << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Nothing was unpacked in any of the cases: beside the image there is just the scan file,
    // rewritten for each of them.
    EXPECT_EQ(list_dir(d.dir.path), (std::vector<std::string>{"bad.json", "disc.img"}));
}

// Mixes good and bad offsets in one run: the two real streams must be written although the other
// two offsets fail, and the failures alone set the status to 1.
TEST(VelkitImage, UnpackListAndCheckTakeManyOffsets)
{
    DiscImage d;
    const Placed& a = d.placed[1];
    const Placed& b = d.placed[2];
    // One offset is typed in hex and the other in decimal. 5 lies inside the first stream, where
    // none starts, and 999999 is beyond the 49152 bytes of the image, so each gets its own
    // message.
    RunResult r = run_velkit({"unpack", "disc.img", "--offset", hex_offset(a.offset), "--offset",
                              std::to_string(b.offset), "--offset", "5", "--offset", "999999"},
                             d.dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(d.dir / ("disc.img@" + hex_offset(a.offset) + ".bin")), a.plain);
    EXPECT_EQ(read_file(d.dir / ("disc.img@" + hex_offset(b.offset) + ".bin")), b.plain)
        << "named in hex, however typed";
    EXPECT_TRUE(contains(r.err, "error: 'disc.img': no compressed stream at offset 5 (its first "))
        << r.err;
    EXPECT_TRUE(contains(r.err, "error: 'disc.img': offset 999999 lies past its end (49152 bytes)"))
        << r.err;

    // The whole image is no stream; the one inside it is, and the bytes
    // after its end code are no damage.
    r = run_velkit({"check", "--offset", hex_offset(a.offset), "--offset", hex_offset(b.offset),
                    "disc.img"},
                   d.dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const Placed* p : {&a, &b})
        EXPECT_TRUE(contains(r.out, "checked 'disc.img' at offset " + hex_offset(p->offset) +
                                        ": valid, a stream of " + std::to_string(p->stream.size()) +
                                        " bytes, " + std::to_string(p->plain.size()) +
                                        " bytes decoded, exactly what the greedy encoder makes"))
            << r.out;
    EXPECT_TRUE(contains(r.out, "total: 2 streams, " +
                                    std::to_string(a.stream.size() + b.stream.size()) + " -> "))
        << r.out;
    EXPECT_EQ(r.err, "");

    r = run_velkit({"list", "--offset", hex_offset(b.offset), "disc.img"}, d.dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "'disc.img' at offset " + hex_offset(b.offset) + ":\n")) << r.out;
    // Takes the last line that begins with "all" and reads its first two numbers. If there is
    // none, rfind gives npos, adding 1 wraps to 0, and the text is parsed from its start; the
    // numbers then fail to read and the comparisons below fail.
    std::istringstream last(r.out.substr(r.out.rfind("\nall") + 1));
    std::string label;
    size_t stream_bytes = 0, output_bytes = 0;
    last >> label >> stream_bytes >> output_bytes;
    EXPECT_EQ(stream_bytes, b.stream.size());
    EXPECT_EQ(output_bytes, b.plain.size());
    EXPECT_EQ(r.err, "");
}

// The edit of a stream's content, and what insert does with it.
struct Edit : DiscImage {
    // The base class is built first, so placed[2] exists when this reference is bound. The
    // reference stays valid because nothing is placed after the base constructor ends; a later
    // place() could move the vector's elements and leave it dangling.
    const Placed& target = placed[2];
    // The first 2000 of the 2500 bytes and then 100 equal ones, which pack into very little. The
    // edit's stream is therefore shorter than the one it replaces, and the tests assert this
    // before they rely on it.
    Bytes edited = concat({Bytes(target.plain.begin(), target.plain.begin() + 2000), Bytes(100, 7)});
    Bytes stream = encode(edited);
    Edit() { write_file(dir / "edited.bin", edited); }
};

TEST(VelkitImage, InsertThatFitsChangesOnlyTheSlotAndSaysHowItIsPadded)
{
    Edit e;
    // Must hold before the next line: the sizes are unsigned, and a longer edit would wrap the
    // slack around to a huge number.
    ASSERT_LT(e.stream.size(), e.target.stream.size());
    size_t slack = e.target.stream.size() - e.stream.size();
    struct Case {
        std::vector<std::string> pad;
        uint8_t byte;
        std::string words;
    };
    // The three rows cover the default, a value given as a separate word in hex, and one joined
    // with '=' in decimal. The report gives the byte in hex either way: 32 is printed as 0x20.
    const Case cases[] = {{{}, 0x00, "padded with zeros (0x00)"},
                          {{"--pad", "0xFF"}, 0xFF, "padded with 0xFF"},
                          {{"--pad=32"}, 0x20, "padded with 0x20"}};
    for (const Case& c : cases) {
        // Puts the original image back, so that each case replaces the old stream. Without it the
        // second case would find the shorter stream of the first, and its slot would be smaller.
        write_file(e.dir / "disc.img", e.image);
        std::vector<std::string> args{"insert", "disc.img", "--offset", hex_offset(e.target.offset),
                                      "edited.bin"};
        args.insert(args.end(), c.pad.begin(), c.pad.end());
        RunResult r = run_velkit(args, e.dir.path);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        Bytes slot = concat({e.stream, Bytes(slack, c.byte)});
        // Compares the whole image, not just the slot, so a byte changed before or after it fails
        // the test too.
        EXPECT_EQ(e.image_file(), with_slot(e.image, e.target.offset, slot)) << c.words;
        EXPECT_TRUE(contains(r.out, "inserted 'edited.bin' into 'disc.img' at offset " +
                                        hex_offset(e.target.offset) + ": " +
                                        std::to_string(e.edited.size()) + " -> " +
                                        std::to_string(e.stream.size()) + " bytes in a slot of " +
                                        std::to_string(e.target.stream.size()) +
                                        " bytes (the old stream's), " + std::to_string(slack) +
                                        " bytes of slack " + c.words + "\n"))
            << r.out;
    }
    // The image's stream is now the edit's, and unpacks to it.
    RunResult r = run_velkit({"check", "--offset", hex_offset(e.target.offset), "disc.img"}, e.dir.path);
    EXPECT_TRUE(contains(r.out, "valid, a stream of " + std::to_string(e.stream.size()) +
                                    " bytes, " + std::to_string(e.edited.size()) +
                                    " bytes decoded, exactly what the greedy encoder"))
        << r.out;
    r = run_velkit({"unpack", "--offset", hex_offset(e.target.offset), "disc.img", "-o", "back.bin"},
                   e.dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(e.dir / "back.bin"), e.edited);
}

// An edit that does not fit ends with status 2, apart from the 1 of errors, so a script can tell
// the two results apart. The first case goes far over the slot, the second by a single byte.
TEST(VelkitImage, InsertOverTheSlotWritesNothing)
{
    Edit e;
    write_file(e.dir / "noise.bin", random_bytes(6000, 8));
    RunResult r = run_velkit({"insert", "disc.img", "--offset", hex_offset(e.target.offset),
                              "noise.bin"},
                             e.dir.path);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(e.image_file(), e.image);
    // The same arguments give the same random bytes as in noise.bin, so this is the size velkit's
    // own greedy stream has to have.
    size_t greedy = encode(random_bytes(6000, 8)).size();
    EXPECT_TRUE(contains(r.out, "over the slot: 'noise.bin' into 'disc.img' at offset " +
                                    hex_offset(e.target.offset) + ": " + std::to_string(greedy) +
                                    " bytes, " + std::to_string(greedy - e.target.stream.size()) +
                                    " over a slot of " + std::to_string(e.target.stream.size()) +
                                    " bytes (the old stream's); nothing written; --best would not "
                                    "fit either ("))
        << r.out;
    EXPECT_EQ(list_dir(e.dir.path), (std::vector<std::string>{"disc.img", "edited.bin", "noise.bin"}));

    // The edit with a slot just too small for it.
    std::string slot = std::to_string(e.stream.size() - 1);
    // With --slot the size given replaces that of the old stream, here to one byte less than the
    // edit needs. Using --in-place shows that the size is checked before the image is written to.
    r = run_velkit({"insert", "--in-place", "--slot", slot, "disc.img", "--offset",
                    hex_offset(e.target.offset), "edited.bin"},
                   e.dir.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.out, "1 over a slot of " + slot + " bytes (--slot); nothing written"))
        << r.out;
    EXPECT_EQ(e.image_file(), e.image);
}

TEST(VelkitImage, InsertThatFitsOnlyAsTheSmallestStream)
{
    // The slot holds the smallest stream of a tile map; the greedy one of
    // the same map is larger.
    ScratchDir dir;
    // The slot will be as long as this smallest stream, with no spare byte. The assertion on the
    // next line makes sure the greedy stream is too long for it, or the case without an option
    // would fit.
    Bytes map = tile_map(60), best = smallest_stream(map);
    ASSERT_GT(encode(map).size(), best.size());
    Bytes image = concat({random_bytes(3000, 1), best, random_bytes(2000, 2)});
    write_file(dir / "map.bin", map);
    struct Case {
        const char* option;
        int status;
        std::string words;
    };
    // The same insert under three policies: greedy only, which refuses and says that --best would
    // fit; --best, which uses the smallest stream at once; and --fit, which turns to it because
    // the greedy one is too long.
    const Case cases[] = {
        {nullptr, 2, "; nothing written; --best would fit (" + std::to_string(best.size()) + " bytes)"},
        {"--best", 0, " -> " + std::to_string(best.size()) + " bytes in a slot of"},
        {"--fit", 0, " bytes (the smallest stream, to fit) in a slot of"},
    };
    for (const Case& c : cases) {
        write_file(dir / "disc.img", image);
        std::vector<std::string> args{"insert", "disc.img", "--offset", "3000", "map.bin"};
        if (c.option != nullptr)
            args.push_back(c.option);
        RunResult r = run_velkit(args, dir.path);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, c.words)) << r.out;
        // When the insert succeeds it writes the very bytes that were in the slot, so this
        // comparison cannot tell success from refusal. The status and the words above do that;
        // this line shows that nothing else was touched.
        EXPECT_EQ(read_file(dir / "disc.img"), image) << "the same stream, or nothing written";
    }
}

// A stream written by insert --best is not greedy, but it is the smallest
// encoder's stream of its content: a scan calls it likely, --greedy-only
// keeps it, and unpack --from-scan gives its content back.
TEST(VelkitImage, ScanTakesAStreamInsertWroteWithBest)
{
    ScratchDir dir;
    // Random bytes are added to the tile map to bring the smallest stream up to the size at which
    // a scan calls a stream likely, which the assertion on size confirms.
    Bytes map = concat({tile_map(100), random_bytes(1500, 5, 16)}), best = smallest_stream(map);
    ASSERT_GT(encode(map).size(), best.size());
    ASSERT_GE(best.size(), velpack::LIKELY_STREAM_SIZE);
    const size_t at = 3000;
    // The slot starts as zeros, with no stream in it, so insert has to be told its size. The 16
    // bytes beyond the stream become slack, and the scan must end the stream at its end code and
    // not count them.
    write_file(dir / "disc.img", concat({random_bytes(at, 1), Bytes(best.size() + 16, 0),
                                         random_bytes(2000, 2)}));
    write_file(dir / "map.bin", map);
    RunResult r = run_velkit({"insert", "disc.img", "--offset", std::to_string(at), "--slot",
                              std::to_string(best.size() + 16), "--best", "map.bin"},
                             dir.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    r = run_velkit({"scan", "disc.img"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Row> rows = table_rows(r.out);
    ASSERT_EQ(rows.size(), 1u) << r.out;
    // The row's comparison ignores the verdict, so the "likely" in it has no effect here; the
    // search for the full wording on the next line is what checks it.
    EXPECT_EQ(rows[0], (Row{hex_offset(at), best.size(), map.size(), false, "likely"})) << r.out;
    EXPECT_TRUE(contains(r.out, "  no      likely, the smallest encoder's\n")) << r.out;
    EXPECT_TRUE(contains(r.out, ": 1 likely, ")) << r.out;

    r = run_shell(velkit_command() + " scan --greedy-only --json disc.img > scan.json", dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes saved = read_file(dir / "scan.json");
    std::string json(saved.begin(), saved.end());
    // The record has "greedy": false next to "smallest": true, and --greedy-only still keeps it.
    // Unpacking from this file below depends on that.
    EXPECT_TRUE(contains(json,
                         "{\"offset\": " + std::to_string(at) + ", \"stream_bytes\": " +
                             std::to_string(best.size()) + ", \"output_bytes\": " +
                             std::to_string(map.size()) +
                             ", \"greedy\": false, \"verdict\": \"likely\", \"smallest\": true}"))
        << json;
    r = run_velkit({"unpack", "--from-scan", "scan.json"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(dir / ("disc.img@" + hex_offset(at) + ".bin")), map);
}

// A stream whose content is a TIM picture says so, in the table and in the
// JSON; others do not.
TEST(VelkitImage, ScanNamesTheStreamsThatHoldATim)
{
    ScratchDir dir;
    Bytes tim = make_tim(TimShape{"8bpp", 8, 24, 40, 1, 256}, 3);
    // Makes sure that the library itself reads the generated bytes as a TIM, so that a missing
    // note in the scan cannot be blamed on the test data.
    ASSERT_TRUE(velpack::read_tim(tim.data(), tim.size()).status.ok());
    Bytes not_tim = concat({tile_map(80), random_bytes(1200, 6, 16)});
    Bytes first = encode(tim), second = encode(not_tim);
    write_file(dir / "disc.img", concat({random_bytes(2048, 3), first, random_bytes(999, 4), second,
                                         random_bytes(700, 5)}));
    // The second stream starts after 2048 bytes of noise, the first stream and 999 more bytes, so
    // its position depends on how long the first one is when encoded.
    size_t second_at = 2048 + first.size() + 999;
    RunResult r = run_velkit({"scan", "disc.img"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\n0x800 ")) << r.out;
    EXPECT_TRUE(contains(r.out, "  yes     likely, a TIM picture\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n" + hex_offset(second_at) + " ")) << r.out;
    // The first and the last occurrence are at the same place, so the word appears once. The check
    // above has already shown that it appears, which rules out the case where both searches find
    // nothing.
    EXPECT_EQ(r.out.find("TIM"), r.out.rfind("TIM")) << "one stream holds a TIM: " << r.out;

    r = run_velkit({"scan", "--json", "disc.img"}, dir.path);
    EXPECT_TRUE(contains(r.out, "{\"offset\": 2048, \"stream_bytes\": " +
                                    std::to_string(first.size()) + ", \"output_bytes\": " +
                                    std::to_string(tim.size()) +
                                    ", \"greedy\": true, \"verdict\": \"likely\", \"smallest\": "
                                    "false, \"content\": \"tim\"}"))
        << r.out;
    EXPECT_EQ(r.out.find("\"content\""), r.out.rfind("\"content\"")) << r.out;
}

// Covers the three ways a place without a stream can go: refused without --slot, written with it,
// and refused again when the slot would reach beyond the image.
TEST(VelkitImage, InsertWhereNoStreamStartsNeedsASlot)
{
    Edit e;
    // Sector 20 plus 5 bytes is offset 40965. Streams begin with the byte 0x01, so the assertion
    // below makes sure that the noise does not look like a start there.
    size_t at = 0x800 * 20 + 5; // among the random bytes
    ASSERT_NE(e.image[at], 0x01);
    RunResult r = run_velkit({"insert", "disc.img", "--offset", hex_offset(at), "edited.bin"}, e.dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "error: 'disc.img': no valid stream starts at offset " +
                                    hex_offset(at) + " (its first byte is "))
        << r.err;
    EXPECT_TRUE(contains(r.err, "(--slot SIZE writes there all the same)")) << r.err;
    EXPECT_EQ(e.image_file(), e.image);

    std::string slot = std::to_string(e.stream.size() + 10);
    r = run_velkit({"insert", "disc.img", "--offset", hex_offset(at), "--slot", slot, "edited.bin"},
                   e.dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e.image_file(), with_slot(e.image, at, concat({e.stream, Bytes(10, 0)})));
    EXPECT_TRUE(contains(r.out, "in a slot of " + slot + " bytes (--slot), 10 bytes of slack"))
        << r.out;

    // The insert just before succeeded and changed the file, so the original goes back before the
    // next check that nothing is written.
    write_file(e.dir / "disc.img", e.image);
    // The offset is 49152 - 100 = 49052, so 100 bytes are left and a slot of 101 is too long by
    // one. The slot is refused by its own size, before the question of whether the edit fits.
    r = run_velkit({"insert", "disc.img", "--offset", std::to_string(e.image.size() - 100),
                    "--slot", "101", "edited.bin"},
                   e.dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "a slot of 101 bytes at offset 49052 runs past the image's end"))
        << r.err;
    EXPECT_EQ(e.image_file(), e.image);
}

// Runs the same insert through both ways of saving, on two equal files, and compares the results
// byte by byte.
TEST(VelkitImage, InPlaceWritesTheSameImageIntoTheSameFile)
{
    Edit e;
    // The copy has to be made before the first insert, while disc.img still holds the old stream.
    run_shell("cp disc.img copy.img", e.dir.path);
    std::string offset = hex_offset(e.target.offset);
    RunResult safe = run_velkit({"insert", "disc.img", "--offset", offset, "edited.bin"}, e.dir.path);
    struct stat before, after;
    ASSERT_EQ(stat((e.dir / "copy.img").c_str(), &before), 0);
    RunResult in_place = run_velkit({"insert", "--in-place", "copy.img", "--offset", offset,
                                     "edited.bin"},
                                    e.dir.path);
    ASSERT_EQ(stat((e.dir / "copy.img").c_str(), &after), 0);
    ASSERT_EQ(safe.status, 0) << safe.err;
    ASSERT_EQ(in_place.status, 0) << in_place.err;
    EXPECT_EQ(read_file(e.dir / "copy.img"), read_file(e.dir / "disc.img"));
    // Equal files alone would also result if neither insert had done anything; this rules that
    // out.
    EXPECT_NE(read_file(e.dir / "copy.img"), e.image);
    EXPECT_EQ(before.st_ino, after.st_ino) << "the same file, not a new one renamed over it";
    EXPECT_TRUE(contains(in_place.out, "; written in place\n")) << in_place.out;
}

// A write that fails leaves the image as it was: through the safe save, in
// place before the slot's first byte, and in place part way through the
// slot (the bytes already written are put back). The file size limit makes
// writes fail at a chosen byte, for root as well.
TEST(VelkitImage, AFailedWriteLosesNothing)
{
    Edit e;
    std::string offset = hex_offset(e.target.offset);
    // Rounds the slot's start plus 512 up to a whole block: (14627 + 1023) / 512 = 30, so writing
    // stops at byte 15360, which is 733 bytes into the slot. The assertion below keeps that point
    // within the new stream, since a limit beyond it would not cut the stream's own bytes short.
    size_t inside = (e.target.offset + 512 + 511) / 512; // in 512-byte blocks, within the slot
    ASSERT_LT(inside * 512, e.target.offset + e.stream.size());
    struct Case {
        const char* name;
        size_t blocks;
        const char* mode;
        std::string words;
    };
    // The limits follow from how each mode writes. 40 blocks are 20480 bytes, less than the image
    // of 49152, so a full new copy cannot be finished. 14627 / 512 is 28, so the second limit is
    // byte 14336, ahead of the slot, and the first write fails. The third lets part of the slot
    // through, and that part has to be put back.
    const Case cases[] = {
        {"safe save", 40, "", "cannot write 'disc.img' (File write error: File too large)"},
        {"in place, before the slot", e.target.offset / 512, "--in-place",
         "cannot write 'disc.img' in place (File write error: File too large); nothing written"},
        {"in place, part way", inside, "--in-place",
         "; the slot's old bytes were written back, the image is as it was"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Going over the file size limit raises XFSZ, which would normally kill the process.
        // Ignoring it in the shell carries over through exec, so velkit gets the write error
        // instead and can clean up and report.
        RunResult r = run_shell("trap '' XFSZ; ulimit -f " + std::to_string(c.blocks) + " && exec " +
                                    velkit_command() + " insert " + c.mode + " disc.img --offset " +
                                    offset + " edited.bin",
                                e.dir.path);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(contains(r.err, c.words)) << r.err;
        EXPECT_EQ(e.image_file(), e.image);
        // For the safe save this shows that the half-written new copy was removed as well.
        EXPECT_EQ(list_dir(e.dir.path), (std::vector<std::string>{"disc.img", "edited.bin"}))
            << "no temporary file left";
    }
    if (geteuid() != 0) { // root writes to a read-only file all the same
        run_shell("chmod a-w disc.img", e.dir.path);
        // The safe save is tried too, because replacing a file by renaming needs write permission
        // on the directory, not on the file. The read-only mark has to be respected in both modes.
        for (const char* mode : {"", "--in-place"}) {
            RunResult r = run_shell(velkit_command() + " insert " + mode + " disc.img --offset " +
                                        offset + " edited.bin",
                                    e.dir.path);
            EXPECT_EQ(r.status, 1) << mode;
            EXPECT_EQ(e.image_file(), e.image) << mode;
        }
    }
}

// Passes the JSON through the helper, which parses it and prints it as one line of name=value
// pairs, so the test does not depend on the layout of the JSON itself.
TEST(VelkitImage, InsertJsonSaysSlotSizesAndPadding)
{
    if (!have_python())
        GTEST_SKIP() << "python3 with its json module is not installed";
    Edit e;
    RunResult r = run_shell(velkit_command() + " insert --json --pad 0xFF disc.img --offset " +
                                hex_offset(e.target.offset) + " edited.bin | " + helper_command() +
                                " json",
                            e.dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    // The pad byte is a plain number here, 255 for the 0xFF given, and the offset is decimal. The
    // slack is the slot less the new stream, and the slot is the old stream's size because no
    // --slot was given.
    EXPECT_TRUE(contains(r.out, "file disc.img inserted input_bytes=" + std::to_string(e.edited.size()) +
                                    " offset=" + std::to_string(e.target.offset) +
                                    " old_bytes=" + std::to_string(e.target.stream.size()) +
                                    " output_bytes=" + std::to_string(e.stream.size()) + " pad=255 " +
                                    "slack=" + std::to_string(e.target.stream.size() - e.stream.size()) +
                                    " slot=" + std::to_string(e.target.stream.size()) + "\n"))
        << r.out;
}

// Each row must be refused on the strength of its arguments alone. 'a.bin' is never created, and
// yet the message is about the usage and not about a missing file, so the arguments are checked
// before the inputs are opened.
TEST(VelkitImage, UsageErrorsOfTheImageCommands)
{
    DiscImage d;
    // The file is empty and so is no scan. The cases that name it expect a message about the
    // combination of options, which shows that the conflict is found before the file is read.
    write_file(d.dir / "scan.json", Bytes());
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The repeated offset is caught by value: 3 and 0x3 are the same place, and the message quotes
    // the second as it was typed. Several other cases turn on one output or one input having to
    // serve several streams, as with -o, -c and standard input.
    const Case cases[] = {
        {{"insert", "disc.img", "a.bin"}, "insert needs the offset of the stream to replace"},
        {{"insert", "disc.img", "--offset", "1", "--offset", "2", "a.bin"}, "--offset N, once"},
        {{"insert", "disc.img", "--offset", "1"}, "insert takes an IMAGE and a FILE"},
        {{"insert", "-", "--offset", "1", "a.bin"}, "the IMAGE cannot be standard input"},
        {{"insert", "disc.img", "--offset", "1", "--pad", "256", "a.bin"}, "--pad takes a byte"},
        {{"insert", "disc.img", "--offset", "1", "--best", "--fit", "a.bin"}, "do not go together"},
        {{"insert", "-f", "disc.img", "--offset", "1", "a.bin"}, "-f is not an option of insert"},
        {{"scan", "--align", "0", "disc.img"}, "--align takes a number from 1 up"},
        {{"scan", "--offset", "3", "disc.img"}, "--offset is not an option of scan"},
        {{"scan"}, "scan needs at least one IMAGE"},
        {{"unpack", "--offset", "3", "--from-scan", "scan.json", "disc.img"}, "do not go together"},
        {{"unpack", "--offset", "3", "--offset", "0x3", "disc.img"}, "the offset 0x3 is given twice"},
        {{"unpack", "--offset", "3", "--offset", "4", "-o", "x", "disc.img"}, "single stream"},
        {{"unpack", "--from-scan", "scan.json", "-c"}, "--from-scan finds several"},
        {{"unpack", "--offset", "3", "--offset", "4", "-"}, "standard input can be read only once"},
        {{"unpack", "--offset", "3", "--suffix", ".x", "disc.img"}, "each is written to FILE@0xN.bin"},
        {{"check", "-r", "--offset", "3", "disc.img"}, "-r walks directories"},
        {{"unpack", "--greedy-only", "disc.img"}, "--greedy-only is not an option of unpack"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        RunResult r = run_velkit(args, d.dir.path);
        EXPECT_EQ(r.status, 1) << args[0] << " " << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // After all the refusals the image is unchanged and no output has appeared, so the errors came
    // before any writing.
    EXPECT_EQ(read_file(d.dir / "disc.img"), d.image);
    EXPECT_EQ(list_dir(d.dir.path), (std::vector<std::string>{"disc.img", "scan.json"}));
    for (const char* command : {"scan", "insert"}) {
        RunResult help = run_velkit({"help", command}, d.dir.path);
        EXPECT_EQ(help.status, 0);
        EXPECT_TRUE(contains(help.out, std::string("Usage: velkit ") + command)) << help.out;
        // Help lines stay within 79 characters, so that they do not wrap on a terminal of 80
        // columns.
        std::istringstream lines(help.out);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 79u) << command << ": " << line;
    }
}

} // namespace
