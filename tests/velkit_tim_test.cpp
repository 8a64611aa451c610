// velkit tim info, export and import through the executable: outputs,
// refusals, statuses, --json, and edits made in Pillow put back.
#include <gtest/gtest.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "disc_builder.h"
#include "picture_support.h"
#include "velkit_support.h"

namespace {

// Each test builds its TIM bytes in memory, writes them to a scratch directory, runs the
// executable there as a child process and checks its exit status, its text and the files it
// leaves. Tests share no state: the fixture, and with it the directory, is made anew for each one,
// while inside a test later runs build on files left by earlier ones. Expected pictures are not
// drawn by hand; a plain export of the same TIM gives the PNG that exports from streams and discs
// must equal byte for byte. Imports are checked the other way, against the TIM bytes the test
// started from.
struct VelkitTim : ::testing::Test {
    ScratchDir dir;
    // The child runs inside the scratch directory, so tests pass bare names such as a.tim, and the
    // messages quote those same names without a path that changes from run to run.
    RunResult velkit(const std::vector<std::string>& args) { return run_velkit(args, dir.path); }
    // Runs a Python snippet with Pillow in the scratch directory.
    RunResult pillow(const std::string& python, const std::string& code)
    {
        // Each call overwrites edit.py. The snippet runs in the same directory as velkit, so it
        // opens the exported PNGs by their bare names.
        write_file(dir / "edit.py", Bytes(code.begin(), code.end()));
        return run_shell(python + " edit.py", dir.path);
    }
};

// The width is stored as 3 units of 16 bits; at 4 bits a pixel each holds 4 pixels, which gives
// the 12x4 that the expected texts name. The last two numbers are 2 CLUT rows of 16 entries.
const TimShape FOUR_BIT{"4bit", 4, 3, 4, 2, 16};

// Takes its first list by value, so the caller's lists stay unchanged and one list of source
// arguments can serve several commands.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Matches the way velkit writes offsets in output names: upper-case digits, no leading zeros, so
// 574 gives 0x23E. The buffer has room to spare, as a 64-bit value needs 19 characters with its
// prefix and end.
std::string hex_number(size_t n)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%zX", n);
    return text;
}

TEST_F(VelkitTim, InfoShowsTheLayoutAndNamesWhatIsWrong)
{
    write_file(dir / "a.tim", make_tim(FOUR_BIT));
    // The second 32-bit word carries the depth mode in its low bits; 7 is none of the four known
    // depths.
    write_file(dir / "bad.tim", hex("10 00 00 00 07 00 00 00"));
    RunResult r = velkit({"tim", "info", "a.tim", "bad.tim"});
    // One bad file makes the whole run fail, yet the good one is still reported on standard
    // output.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "'a.tim': 4-bit, 12x4 pixels at (320, 0); CLUT 2 rows of 16 at (0, 480)\n");
    EXPECT_TRUE(contains(r.err, "error: 'bad.tim': not a depth of 4, 8, 16 or 24 bits: depth mode 7"))
        << r.err;
    r = velkit({"tim", "info", "--json", "a.tim"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the first line is parsed, since the parser refuses text that follows a complete JSON
    // value. Without a newline, find gives npos and the whole output is taken.
    nlohmann::json j = nlohmann::json::parse(r.out.substr(0, r.out.find('\n')));
    EXPECT_EQ(j["bpp"], 4);
    EXPECT_EQ(j["width"], 12);
    EXPECT_EQ(j["clut_rows"], 2);
    EXPECT_EQ(j["clut_entries"], 16);
    EXPECT_EQ(j["clut_y"], 480);
}

TEST_F(VelkitTim, ExportAndImportGiveTheSameBytesAndClobberNothing)
{
    Bytes tim = make_tim(FOUR_BIT);
    write_file(dir / "a.tim", tim);
    RunResult r = velkit({"tim", "export", "a.tim", "--all-cluts"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "exported 'a.tim' -> 'a.0.png', 'a.1.png': 4-bit, 12x4, CLUT rows 0 to 1\n");
    // The row given must be the one the PNG was exported with: a.1.png carries the colours of row
    // 1.
    r = velkit({"tim", "import", "a.1.png", "--like", "a.tim", "--clut", "1", "-o", "b.tim"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "b.tim"), tim);

    // An output that exists is left alone unless -f is given.
    r = velkit({"tim", "export", "a.tim", "-o", "a.0.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "already exists; nothing written (-f replaces it)")) << r.err;
    // b.tim already holds exactly what the import would write, so a wrongly replaced file would
    // look untouched. A single zero byte makes a refusal and a rewrite differ.
    write_file(dir / "b.tim", hex("00"));
    r = velkit({"tim", "import", "a.0.png", "--like", "a.tim", "-o", "b.tim"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "b.tim"), hex("00"));
    r = velkit({"tim", "import", "a.0.png", "--like", "a.tim", "-o", "b.tim", "-f", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "b.tim"), tim);
    nlohmann::json j = nlohmann::json::parse(r.out.substr(0, r.out.find('\n')));
    EXPECT_EQ(j["state"], "imported");
    EXPECT_EQ(j["palette_rewritten"], false);
}

TEST_F(VelkitTim, UsageErrors)
{
    // The template exists, so the refusals below come from the options and not from an input that
    // can't be opened.
    write_file(dir / "a.tim", make_tim(FOUR_BIT));
    // The message is a fragment looked for in standard error, not the full text; it also labels a
    // failed status check.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"tim", "import", "a.png"}, "needs the template: --like FILE.tim"},
        {{"tim", "export", "a.tim", "--clut", "1", "--all-cluts"}, "do not go together"},
        {{"tim", "export", "a.tim", "--bpp", "4"}, "give --raw"},
        {{"tim", "export", "a.tim", "--raw"}, "--raw needs --bpp N and --width W"},
        {{"tim", "export", "a.tim", "--raw", "--bpp", "16", "--width", "2", "--palette", "a.tim"},
         "16-bit ones are colours themselves"},
        {{"tim", "draw", "a.tim"}, "no such tim command: draw"},
        {{"tim", "export", "a.tim", "--clut", "x"}, "--clut takes a number"},
    };
    for (const Case& c : cases) {
        RunResult r = velkit(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    // Rows count from 0, so a TIM with 2 rows has rows 0 and 1, and 2 is the first number out of
    // range.
    RunResult r = velkit({"tim", "export", "a.tim", "--clut", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "no CLUT row 2: it has 2")) << r.err;
    EXPECT_FALSE(exists(dir / "a.png"));
}

TEST_F(VelkitTim, RawPixelsExportAndImportWithTheirPalette)
{
    // 24 bytes at 8 bits a pixel and width 8 make the 3 rows expected below. The file has no
    // header, so depth, width and palette must come from the command line.
    Bytes pixels = random_bytes(8 * 3, 5, 16);
    Bytes palette;
    for (unsigned i = 0; i < 16; ++i)
        put16(palette, test_colour(0, i));
    write_file(dir / "p.bin", pixels);
    write_file(dir / "p.pal", palette);
    RunResult r = velkit({"tim", "export", "--raw", "--bpp", "8", "--width", "8", "--palette", "p.pal",
                          "p.bin", "-o", "p.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "8-bit, 8x3")) << r.out;
    // The template is raw as well, so the import needs the same depth, width and palette options
    // as the export.
    r = velkit({"tim", "import", "p.png", "--like", "p.bin", "--raw", "--bpp", "8", "--width", "8",
                "--palette", "p.pal", "-o", "back.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "back.bin"), pixels);
    // 24 bytes at width 7 are 3 rows with 3 bytes left over.
    r = velkit({"tim", "info", "--raw", "--bpp", "8", "--width", "7", "--palette", "p.pal", "p.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "do not make whole rows")) << r.err;
}

// A TIM packed into a stream inside a larger file, and as a file of a disc.
TEST_F(VelkitTim, ATimInsideAStreamOrADiscFile)
{
    Bytes tim = make_tim({"8bit", 8, 5, 3, 1, 256});
    // The filler puts the stream at 0x800 and the zeros follow its end, so the reader must stop by
    // the stream itself and not by the end of the file.
    Bytes inside = concat({Bytes(0x800, 0xEE), encode(tim), Bytes(100, 0)});
    write_file(dir / "a.tim", tim);
    write_file(dir / "pack.bin", inside);
    TestDisc disc;
    disc.files.push_back({"DATA/FACE.TIM", tim});
    write_file(dir / "game.iso", as_iso(build_disc(disc)));
    ASSERT_EQ(velkit({"tim", "export", "a.tim"}).status, 0);
    RunResult r = velkit({"tim", "export", "pack.bin", "--offset", "0x800"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "'pack.bin' at offset 0x800 -> 'pack.bin@0x800.png'")) << r.out;
    EXPECT_EQ(read_file(dir / "pack.bin@0x800.png"), read_file(dir / "a.png"));
    r = velkit({"tim", "export", "game.iso", "--file", "/DATA/FACE.TIM"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "FACE.png"), read_file(dir / "a.png"));
    // One byte before the stream, still in the filler: the offset must be exact, with no search
    // for a stream nearby.
    r = velkit({"tim", "info", "pack.bin", "--offset", "0x7FF"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "no compressed stream at offset 0x7FF")) << r.err;
}

// The whole cycle on a disc: a packed TIM in a file of the disc exported,
// an edited PNG imported with the disc's TIM as the template, the TIM
// inserted back into its stream's slot.
TEST_F(VelkitTim, APackedTimOnADiscGoesOutAndComesBack)
{
    Bytes tim = make_tim(FOUR_BIT);
    Bytes edited = tim;
    // Flips the lowest bit of both 4-bit indices in the byte, so each moves to a neighbour (6 to
    // 7, 7 to 6) and stays within the 16 entries.
    edited[edited.size() - 1] ^= 0x11; // the last two pixels, new indices
    write_file(dir / "a.tim", tim);
    write_file(dir / "edited.tim", edited);
    ASSERT_EQ(velkit({"tim", "export", "a.tim"}).status, 0);
    // This PNG stands in for one saved by an image editor, and is also the picture expected from
    // the disc at the end.
    ASSERT_EQ(velkit({"tim", "export", "edited.tim"}).status, 0);
    TestDisc disc;
    disc.files.push_back({"DATA/FACES.BIN", concat({Bytes(0x800, 0xEE), encode(tim), Bytes(100, 0)})});
    write_file(dir / "game.iso", as_iso(build_disc(disc)));
    // The image's name comes first so that the list works in both places: as the input of an
    // export, and right after a closing --like as that option's value.
    const std::vector<std::string> from_disc = {"game.iso", "--file", "/DATA/FACES.BIN", "--offset", "0x800"};

    RunResult r = velkit(joined({"tim", "export"}, from_disc));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "exported 'game.iso' /DATA/FACES.BIN at offset 0x800 -> 'FACES.BIN@0x800.png': "
                     "4-bit, 12x4, CLUT row 0\n");
    EXPECT_EQ(read_file(dir / "FACES.BIN@0x800.png"), read_file(dir / "a.png"));

    // --like has to stay last, because joined puts game.iso directly after it.
    r = velkit(joined({"tim", "import", "edited.png", "-o", "new.tim", "--json", "--like"}, from_disc));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "new.tim"), edited);
    nlohmann::json j = nlohmann::json::parse(r.out.substr(0, r.out.find('\n')));
    EXPECT_EQ(j["like"], "game.iso");
    EXPECT_EQ(j["path"], "/DATA/FACES.BIN");
    EXPECT_EQ(j["offset"], 0x800);

    r = velkit({"insert", "game.iso", "--file", "/DATA/FACES.BIN", "--offset", "0x800", "new.tim"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The first export left a PNG of this name, so -f is needed to replace it.
    r = velkit(joined({"tim", "export", "-f"}, from_disc));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "FACES.BIN@0x800.png"), read_file(dir / "edited.png"));
}

// --tim-offset: a TIM stored as it is inside a file, a disc file or a
// stream's content, which ends with its image block.
TEST_F(VelkitTim, ATimStoredAsItIsAtAnOffset)
{
    Bytes tim = make_tim(FOUR_BIT);
    Bytes first = make_tim({"8bit", 8, 5, 3, 1, 256}, 4);
    write_file(dir / "a.tim", tim);
    ASSERT_EQ(velkit({"tim", "export", "a.tim"}).status, 0);
    write_file(dir / "archive.bin", concat({Bytes(0x30, 0x55), tim, Bytes(20, 0x66)}));
    // Two TIMs packed as one stream: --offset finds the stream in the file, and --tim-offset then
    // counts in the unpacked bytes.
    write_file(dir / "pack.bin", concat({Bytes(0x800, 0xEE), encode(concat({first, tim}))}));
    TestDisc disc;
    disc.files.push_back({"DATA/ARCHIVE.BIN", read_file(dir / "archive.bin")});
    write_file(dir / "game.iso", as_iso(build_disc(disc)));
    std::string second = hex_number(first.size());

    RunResult r = velkit({"tim", "info", "archive.bin", "--tim-offset", "0x30"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "'archive.bin', TIM at 0x30: 4-bit, 12x4 pixels at (320, 0); CLUT 2 rows of 16 at "
                     "(0, 480)\n");
    // The template's TIM ends with its image block: the bytes after it stay out.
    r = velkit({"tim", "import", "a.png", "-o", "b.tim", "--like", "game.iso", "--file",
                "/DATA/ARCHIVE.BIN", "--tim-offset", "48"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "b.tim"), tim);
    EXPECT_TRUE(contains(r.out, "like 'game.iso' /DATA/ARCHIVE.BIN, TIM at 48: 4-bit")) << r.out;

    // The second of two TIMs a stream holds.
    r = velkit({"tim", "export", "pack.bin", "--offset", "0x800", "--tim-offset", second, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out.substr(0, r.out.find('\n')));
    EXPECT_EQ(j["tim_offset"], first.size());
    // Both offsets go into the name, so TIMs from one stream don't compete for the same output.
    std::string png = "pack.bin@0x800@" + second + ".png";
    EXPECT_EQ(j["outputs"][0]["output"], png);
    EXPECT_EQ(read_file(dir / png), read_file(dir / "a.png"));

    // 0x31 is one byte into the TIM. 0x1000 lies far past the end: the file is 48 bytes of filler,
    // a TIM of 120 and 20 more, 188 in all.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"tim", "info", "archive.bin", "--tim-offset", "0x31"}, "at TIM offset 0x31: not a TIM image"},
        {{"tim", "info", "archive.bin", "--tim-offset", "0x1000"},
         "TIM offset 0x1000 lies past its end (" },
        {{"tim", "info", "archive.bin", "--tim-offset", "0x30", "--raw", "--bpp", "8", "--width", "4"},
         "--tim-offset takes a TIM"},
        {{"tim", "info", "archive.bin", "--tim-offset", "x"}, "--tim-offset takes a number of bytes"},
    };
    for (const Case& c : cases) {
        r = velkit(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
}

// Pillow turns the export into RGBA and paints: a colour of the palette
// lands as its index, one outside it fails and writes nothing.
TEST_F(VelkitTim, EditsMadeInPillowComeBack)
{
    std::string python = pillow_python();
    if (python.empty())
        GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    Bytes tim = make_tim(FOUR_BIT);
    write_file(dir / "a.tim", tim);
    ASSERT_EQ(velkit({"tim", "export", "a.tim"}).status, 0);
    // Widens a 5-bit channel to 8 bits by repeating its top bits below, so 0 stays 0, 7 becomes 57
    // and 31 becomes 255. The painted colour must match the exported one exactly to be found in
    // the palette.
    auto e = [](unsigned v) { return std::to_string(v << 3 | v >> 2); };
    uint16_t c = test_colour(0, 7);
    // Red is in the low five bits, green in the next five, blue above them.
    std::string inside = "(" + e(c & 31) + ", " + e(c >> 5 & 31) + ", " + e(c >> 10 & 31) + ", 255)";
    // in.png is saved before the magenta pixel is painted, so it holds only the palette colour;
    // out.png holds both edits.
    RunResult r = pillow(python,
                         "from PIL import Image\n"
                         "im = Image.open('a.png').convert('RGBA')\n"
                         "im.putpixel((5, 2), " + inside + ")\n"
                         "im.save('in.png')\n"
                         "im.putpixel((3, 1), (255, 0, 255, 255))\n"
                         "im.save('out.png')\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // Without -o the output takes the PNG's name, here in.tim.
    r = velkit({"tim", "import", "in.png", "--like", "a.tim"});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes edited = read_file(dir / "in.tim");
    ASSERT_EQ(edited.size(), tim.size());
    // The image block's pixels start after the header, the CLUT and the block's header.
    size_t pixels = 8 + 12 + 2 * 16 * 2 + 12;
    // The pixels start at 96 and a row of 12 takes 6 bytes, so pixel (5, 2) is in byte 96 + 12 + 2
    // = 110. The low nibble is the left pixel of a pair, so an odd x is in the high one.
    size_t at = pixels + 2 * 6 + 5 / 2;
    EXPECT_EQ(edited[at] >> 4, 7) << "pixel (5, 2): high nibble of its byte";
    for (size_t i = 0; i < tim.size(); ++i) {
        if (i != at) {
            ASSERT_EQ(edited[i], tim[i]) << "byte " << i;
        }
    }

    r = velkit({"tim", "import", "out.png", "--like", "a.tim"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "pixel (3, 1) is #ff00ffff, not in CLUT row 0")) << r.err;
    EXPECT_TRUE(contains(r.err, "nothing written")) << r.err;
    EXPECT_FALSE(exists(dir / "out.tim"));

    // The same PNG that was just refused is accepted once the palette may change. No -f is needed,
    // as the refusal left no out.tim.
    r = velkit({"tim", "import", "out.png", "--like", "a.tim", "--new-palette"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "CLUT row 0 rewritten from the PNG's")) << r.out;
}

} // namespace
