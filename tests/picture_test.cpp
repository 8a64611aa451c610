// The picture library: TIMs read and written back exactly, hostile headers,
// raw pixel blocks, and PNG export checked by Pillow and imported back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "picture/velpack_picture.h"
#include "picture_support.h"
#include "velkit_support.h"

using namespace velpack;

namespace {

// Takes TIM bytes built from small tables of shapes through the library and compares the result
// with the input. The usual path is make_tim, read_ok, then png_of for export, png_to_tim for
// import, and write_tim for the final byte comparison. Import also takes a template Tim, which
// sets the size and the palette that the PNG is held against, so most import tests change one
// thing in either the PNG or the template. Refusals are checked by their PictureError, and in
// places by the detail text that names the pixel or entry.
const TimShape SHAPES[] = {
    {"4bit_one_row_odd_width", 4, 3, 5, 1, 16},
    {"4bit_three_rows", 4, 4, 4, 3, 16},
    {"4bit_wide_clut", 4, 2, 3, 1, 256},
    {"8bit_one_row_odd_width", 8, 5, 3, 1, 256},
    {"8bit_two_rows_short_clut", 8, 2, 6, 2, 40},
    {"16bit_odd_width", 16, 7, 5, 0, 0},
    {"16bit_with_clut", 16, 2, 2, 1, 16},
    {"24bit_odd_units", 24, 5, 3, 0, 0},
    {"24bit_even_units", 24, 6, 2, 0, 0},
};

class Shapes : public ::testing::TestWithParam<TimShape> {};
INSTANTIATE_TEST_SUITE_P(Picture, Shapes, ::testing::ValuesIn(SHAPES),
                         CaseName());

// Returns a value, so it can only use EXPECT: after a failed read the test goes on with whatever
// Tim came back, and later failures may follow from this one.
Tim read_ok(const Bytes& bytes)
{
    TimRead r = read_tim(bytes.data(), bytes.size());
    EXPECT_TRUE(r.status.ok()) << r.status.text();
    return r.tim;
}

// A failed export is recorded here but still returns the buffer as it stands. Row picks the CLUT
// row of an indexed picture; pictures without a CLUT pass 0.
Bytes png_of(const Tim& tim, unsigned row = 0)
{
    Bytes png;
    PictureStatus status = tim_to_png(tim, row, png);
    EXPECT_TRUE(status.ok()) << status.text();
    return png;
}

TEST_P(Shapes, ReadsTheLayoutAndWritesTheSameBytes)
{
    const TimShape& s = GetParam();
    Bytes bytes = make_tim(s);
    Tim tim = read_ok(bytes);
    EXPECT_EQ(tim.bpp, s.bpp);
    // A unit is 16 bits, and the division drops a partial pixel: 3 units at 4 bits make 12 pixels,
    // while 5 units at 24 bits are 80 bits, so 3 pixels and a spare byte.
    EXPECT_EQ(tim.pixel_width(), s.width_units * 16u / s.bpp);
    EXPECT_EQ(tim.pixel_height(), s.height);
    EXPECT_EQ(tim.clut_rows(), s.clut_rows);
    EXPECT_EQ(tim.clut_entries(), s.clut_width);
    EXPECT_EQ(tim.image.x, 320);
    // Entry 1 of the last row is 0x8000, black with only the STP bit set. It must survive reading
    // as distinct from 0x0000, because export makes one opaque and the other transparent.
    if (s.clut_rows) {
        EXPECT_EQ(tim.clut.y, 480);
        EXPECT_EQ(tim.clut_colour(s.clut_rows - 1, 1), 0x8000);
        EXPECT_EQ(tim.clut_colour(0, 3), test_colour(0, 3));
    }
    EXPECT_EQ(write_tim(tim), bytes);
}

TEST_P(Shapes, ExportThenImportUnchangedIsByteIdentical)
{
    const TimShape& s = GetParam();
    Bytes bytes = make_tim(s);
    Tim tim = read_ok(bytes);
    // A shape without a CLUT still gets one pass, with row 0. The cast gives std::max two
    // arguments of one type.
    for (unsigned row = 0; row < std::max(1u, unsigned(s.clut_rows)); ++row) {
        Bytes png = png_of(tim, row);
        PngImport options;
        options.clut_row = row;
        // The template supplies what PNG pixels and one palette row do not show, such as the
        // positions in video memory, the other CLUT rows and the STP bit of a coloured 16-bit
        // pixel. Without it the bytes could not come back the same.
        PngImported back = png_to_tim(png.data(), png.size(), tim, options);
        ASSERT_TRUE(back.status.ok()) << back.status.text();
        EXPECT_FALSE(back.palette_rewritten);
        EXPECT_EQ(write_tim(back.tim), bytes) << "row " << row;
    }
}

// Pillow's view of each exported PNG: same pixels, palette and transparency.
TEST_P(Shapes, PillowSeesTheSamePicture)
{
    std::string python = pillow_python();
    if (python.empty())
        GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    const TimShape& s = GetParam();
    Tim tim = read_ok(make_tim(s));
    ScratchDir dir;
    // The last row rather than the first, so that an export which ignored its row argument would
    // show in the two-row shapes.
    unsigned row = s.clut_rows ? s.clut_rows - 1u : 0u;
    write_file(dir / "p.png", png_of(tim, row));
    RunResult run = run_shell(python + " " + sh_quote(PICTURE_CHECK) + " p.png", dir.path);
    // Checked before parsing, since a failed script leaves no JSON worth reading and its error
    // text says more than a parse exception.
    ASSERT_EQ(run.status, 0) << run.err;
    nlohmann::json info = nlohmann::json::parse(run.out);
    unsigned w = tim.pixel_width(), h = tim.pixel_height();
    EXPECT_EQ(info["size"], nlohmann::json({w, h}));
    // Red sits in the low five bits, green in the next five, blue above them; bit 15, the STP bit,
    // is left out because it is no part of the colour.
    auto rgb = [](uint16_t c) {
        // Repeats the top three bits below the five, so the full range is reached: 31 gives 248 |
        // 7 = 255, 16 gives 128 | 4 = 132, and 0 stays 0.
        auto e = [](unsigned v) { return int(v << 3 | v >> 2); };
        return nlohmann::json({e(c & 31), e(c >> 5 & 31), e(c >> 10 & 31)});
    };
    if (s.bpp <= 8) {
        ASSERT_EQ(info["mode"], "P");
        // At 4 bits the limit is 16, so the CLUT of 256 entries is compared only as far as a pixel
        // can index. At 8 bits the CLUT's own width decides, 40 for the short one.
        for (unsigned i = 0; i < std::min(16u << (s.bpp - 4) * 2, unsigned(s.clut_width)); ++i) {
            uint16_t c = tim.clut_colour(row, i);
            EXPECT_EQ(info["palette"][i], rgb(c)) << "entry " << i;
            const auto& t = info["transparency"];
            // A PNG's transparency list may be shorter than its palette; entries past its end are
            // opaque.
            int alpha = i < t.size() ? int(t[i]) : 255;
            // Only 0x0000 is transparent. 0x8000 has the same RGB but must stay opaque.
            EXPECT_EQ(alpha, c == 0 ? 0 : 255) << "entry " << i;
        }
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x)
                ASSERT_EQ(info["pixels"][y * w + x], tim.pixel(x, y)) << x << "," << y;
    } else {
        // 16-bit pictures need the alpha channel for their transparent 0x0000 pixels; 24-bit ones
        // have no such value.
        ASSERT_EQ(info["mode"], s.bpp == 16 ? "RGBA" : "RGB");
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x) {
                uint32_t p = tim.pixel(x, y);
                nlohmann::json want;
                if (s.bpp == 16) {
                    want = rgb(uint16_t(p));
                    want.push_back(p == 0 ? 0 : 255);
                } else {
                    // For 24-bit pictures pixel() puts the first byte in memory, red, in the top
                    // of the three bytes it returns.
                    want = {int(p >> 16), int(p >> 8 & 0xFF), int(p & 0xFF)};
                }
                ASSERT_EQ(info["pixels"][y * w + x], want) << x << "," << y;
            }
    }
}

// An indexed PNG written apart from the library, each row through another
// of the five PNG filters, as editors write them: its indices come back.
TEST(PictureImport, IndexedPngsThroughEveryFilterKeepTheirIndices)
{
    std::string python = pillow_python();
    if (python.empty())
        GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    // Ten rows are enough to go through the five filters twice. The widths are 12 pixels at 4
    // bits, two to a byte, and 14 at 8 bits.
    for (const TimShape& s : {TimShape{"4bit", 4, 3, 10, 1, 16}, TimShape{"8bit", 8, 7, 10, 1, 256}}) {
        Tim tim = read_ok(make_tim(s, 9));
        Bytes png_of_tim = png_of(tim);
        // The palette exactly as export writes it, for the template's check.
        Bytes palette, indices;
        auto e = [](unsigned v) { return uint8_t(v << 3 | v >> 2); };
        // The full 16 or 256 entries, three bytes each: 48 or 768 bytes for the script.
        for (unsigned i = 0; i < (1u << s.bpp); ++i) {
            uint16_t c = tim.clut_colour(0, i);
            palette.insert(palette.end(), {e(c & 31), e(c >> 5 & 31), e(c >> 10 & 31)});
        }
        for (unsigned y = 0; y < tim.pixel_height(); ++y)
            for (unsigned x = 0; x < tim.pixel_width(); ++x)
                indices.push_back(uint8_t(tim.pixel(x, y)));
        // The template has its pixels zeroed but keeps its size and palette, so the indices
        // compared at the end can only have come from the PNG.
        Tim blank = tim;
        std::fill(blank.image.data.begin(), blank.image.data.end(), 0);
        ScratchDir dir;
        RunResult run = run_shell(python + " " + sh_quote(FILTERED_PNG) + " f.png " +
                                      std::to_string(tim.pixel_width()) + " " +
                                      std::to_string(tim.pixel_height()) + " " + std::to_string(s.bpp) +
                                      " " + sh_quote(to_hex(palette)) + " " + sh_quote(to_hex(indices)),
                                  dir.path);
        ASSERT_EQ(run.status, 0) << run.err;
        Bytes png = read_file(dir / "f.png");
        // No tRNS in the fixture: entry 0 (0x0000) reads as opaque black,
        // which is not the template's; --new-palette takes it.
        PngImport options;
        options.new_palette = true;
        PngImported back = png_to_tim(png.data(), png.size(), blank, options);
        ASSERT_TRUE(back.status.ok()) << back.status.text();
        // Only the pixel data is compared: with a new palette, entry 0 may rightly differ from the
        // template's.
        EXPECT_EQ(back.tim.image.data, tim.image.data) << s.name;
    }
}

// An RGBA PNG whose pixels are the given 16-bit colours: a 16-bit TIM's
// export, which the indexed pictures then take as an RGB(A) PNG.
Bytes rgba_png(const Tim& like, const std::vector<uint16_t>& colours)
{
    Tim t;
    // The flags and bpp state the same depth twice and must agree; 2 is 16-bit without a CLUT.
    t.flags = 2;
    t.bpp = 16;
    // At 16 bits one unit is one pixel, so the pixel width of the indexed picture serves directly
    // as a width in units.
    t.image.width = uint16_t(like.pixel_width());
    t.image.height = uint16_t(like.pixel_height());
    t.image.data.resize(size_t(t.image.width) * t.image.height * 2);
    // A block's length counts its own 12-byte header: a picture of 12 by 4 pixels has 96 bytes of
    // data and a length of 108.
    t.image.length = uint32_t(12 + t.image.data.size());
    // The colours are read row by row, so the vector must hold at least width times height of
    // them. The data has to be sized before this loop writes into it.
    for (unsigned y = 0; y < t.image.height; ++y)
        for (unsigned x = 0; x < t.image.width; ++x)
            t.set_pixel(x, y, colours[y * t.image.width + x]);
    return png_of(t);
}

// Looks up each pixel in one CLUT row, in the row order rgba_png expects, with the STP bits left
// in. Tests alter single elements at y * width + x and export the result.
std::vector<uint16_t> colours_of(const Tim& tim, unsigned row)
{
    std::vector<uint16_t> out;
    for (unsigned y = 0; y < tim.pixel_height(); ++y)
        for (unsigned x = 0; x < tim.pixel_width(); ++x)
            out.push_back(tim.clut_colour(row, tim.pixel(x, y)));
    return out;
}

TEST(PictureImport, RgbaPixelsMapToTheirPaletteEntries)
{
    TimShape s{"4bit", 4, 3, 4, 2, 16};
    Tim tim = read_ok(make_tim(s));
    // Row 1 here and in the options below must be the same row, or the colours would be looked up
    // in a palette they were not taken from.
    std::vector<uint16_t> colours = colours_of(tim, 1);
    unsigned w = tim.pixel_width();
    // The picture is 12 pixels wide, so this is element 29, pixel (5, 2), which should come back
    // as index 7.
    colours[2 * w + 5] = test_colour(1, 7) & 0x7FFF; // the STP bit is the palette's
    colours[0] = 0x0000;
    PngImport options;
    options.clut_row = 1;
    Bytes png = rgba_png(tim, colours);
    PngImported back = png_to_tim(png.data(), png.size(), tim, options);
    ASSERT_TRUE(back.status.ok()) << back.status.text();
    EXPECT_EQ(back.tim.pixel(5, 2), 7u);
    EXPECT_EQ(back.tim.pixel(0, 0), 0u);
    // Mapping to existing entries must leave both CLUT rows as they were, STP bits included.
    EXPECT_EQ(back.tim.clut.data, tim.clut.data);
    for (unsigned y = 0; y < tim.pixel_height(); ++y)
        for (unsigned x = 0; x < w; ++x)
            if ((x != 5 || y != 2) && (x || y)) {
                EXPECT_EQ(back.tim.pixel(x, y), tim.pixel(x, y)) << x << "," << y;
            }
}

TEST(PictureImport, IndexedEditsKeepTheirIndices)
{
    Tim tim = read_ok(make_tim({"8bit", 8, 4, 3, 1, 256}));
    // The PNG comes from the edited copy while the import gets the unedited template. Their
    // palettes are equal, so default options suffice, and the whole file must match the edited
    // one.
    Tim edited = tim;
    edited.set_pixel(3, 1, 200);
    edited.set_pixel(0, 2, 0);
    Bytes png = png_of(edited);
    PngImported back = png_to_tim(png.data(), png.size(), tim, PngImport{});
    ASSERT_TRUE(back.status.ok()) << back.status.text();
    EXPECT_EQ(write_tim(back.tim), write_tim(edited));
}

TEST(PictureImport, AColourOutsideThePaletteIsNamedWithItsPixel)
{
    Tim tim = read_ok(make_tim({"4bit", 4, 2, 3, 1, 16}));
    std::vector<uint16_t> colours = colours_of(tim, 0);
    uint16_t outside = 0x7C1F; // no entry of test_colour's row 0
    // Guards the test's premise. The STP bit is masked off because a match on colour alone would
    // be enough for the import to accept the pixel.
    for (unsigned i = 0; i < 16; ++i)
        ASSERT_NE(tim.clut_colour(0, i) & 0x7FFF, outside);
    // Two units at 4 bits are 8 pixels a row, so this is element 14, pixel (6, 1).
    colours[1 * tim.pixel_width() + 6] = outside;
    Bytes png = rgba_png(tim, colours);
    PngImported back = png_to_tim(png.data(), png.size(), tim, PngImport{});
    EXPECT_EQ(back.status.error, PictureError::colour_not_in_palette);
    // 0x7C1F has blue 31, green 0 and red 31, which widen to ff, 00 and ff; the last ff is the
    // alpha of an opaque pixel.
    EXPECT_NE(back.status.detail.find("pixel (6, 1) is #ff00ffff"), std::string::npos)
        << back.status.detail;
}

// New colours take no STP bit (opaque black apart, which needs it).
TEST(PictureImport, ANewPaletteHoldsTheColoursOrTheNearest)
{
    Tim tim = read_ok(make_tim({"4bit", 4, 4, 2, 1, 16}));
    unsigned n = tim.pixel_width() * tim.pixel_height();
    // The expected counts below are worked out for exactly 32 pixels.
    ASSERT_EQ(n, 32u);
    std::vector<uint16_t> few(n), many(n);
    for (unsigned i = 0; i < n; ++i) {
        // 0x0421 adds one to each channel, so the colours are 0x0003, 0x0424, 0x0845 and 0x0C66,
        // and with 0x0000 at each fifth pixel there are five in all. None has the STP bit, so they
        // can come back exactly.
        few[i] = i % 5 == 0 ? 0 : uint16_t((i % 4) * 0x0421 + 3);
        many[i] = uint16_t(0x8000 | i); // red 0 to 31
    }
    PngImport options;
    options.new_palette = true;
    Bytes png = rgba_png(tim, few);
    PngImported back = png_to_tim(png.data(), png.size(), tim, options);
    ASSERT_TRUE(back.status.ok()) << back.status.text();
    EXPECT_TRUE(back.palette_rewritten);
    EXPECT_EQ(back.colours, 5u);
    EXPECT_EQ(back.colours_merged, 0u);
    EXPECT_EQ(colours_of(back.tim, 0), few);

    png = rgba_png(tim, many);
    back = png_to_tim(png.data(), png.size(), tim, options);
    ASSERT_TRUE(back.status.ok()) << back.status.text();
    // 32 distinct reds meet a palette of 16 entries, so 16 of them have to share an entry with
    // another colour.
    EXPECT_EQ(back.colours, 32u);
    EXPECT_EQ(back.colours_merged, 16u);
    // All used once: the first 16 kept, the other reds given the nearest, 15.
    std::vector<uint16_t> got = colours_of(back.tim, 0);
    // The STP bit is masked because the input sets it on all the pixels, while a new palette sets
    // it only for opaque black.
    for (unsigned i = 0; i < n; ++i)
        EXPECT_EQ(got[i] & 0x7FFF, std::min(i, 15u)) << i;
}

TEST(PictureImport, MismatchesAreRefused)
{
    Tim tim = read_ok(make_tim({"8bit", 8, 4, 3, 1, 256}));
    Tim other_palette = tim;
    // One differing entry is enough for a refusal, even though the pixels are the same. Its value
    // has the STP bit clear, so the import with a new palette can give back the very same file.
    other_palette.set_clut_colour(0, 9, 0x1234);
    Bytes png = png_of(other_palette);
    PngImported back = png_to_tim(png.data(), png.size(), tim, PngImport{});
    EXPECT_EQ(back.status.error, PictureError::palette_mismatch);
    EXPECT_NE(back.status.detail.find("entry 9"), std::string::npos) << back.status.detail;
    PngImport options;
    options.new_palette = true;
    back = png_to_tim(png.data(), png.size(), tim, options);
    ASSERT_TRUE(back.status.ok());
    EXPECT_EQ(write_tim(back.tim), write_tim(other_palette));

    // 3 units at 8 bits make 6 pixels a row against the template's 8; height and palette agree, so
    // the size alone is at fault.
    Tim smaller = read_ok(make_tim({"8bit", 8, 3, 3, 1, 256}));
    png = png_of(smaller);
    EXPECT_EQ(png_to_tim(png.data(), png.size(), tim, PngImport{}).status.error,
              PictureError::size_mismatch);
    Bytes not_png = {1, 2, 3};
    EXPECT_EQ(png_to_tim(not_png.data(), not_png.size(), tim, PngImport{}).status.error,
              PictureError::not_png);
    png = png_of(tim);
    // The closing IEND chunk takes 12 bytes and the CRC before it 4, so the byte 20 from the end
    // lies in the last four of the IDAT data.
    png[png.size() - 20] ^= 0x40; // inside IDAT: its CRC no longer holds
    EXPECT_EQ(png_to_tim(png.data(), png.size(), tim, PngImport{}).status.error,
              PictureError::bad_png);
}

TEST(PictureExport, RefusesARowTheClutLacks)
{
    // With two rows the valid ones are 0 and 1, so 2 is the first that must be refused.
    Tim tim = read_ok(make_tim({"4bit", 4, 2, 2, 2, 16}));
    Bytes png;
    EXPECT_EQ(tim_to_png(tim, 2, png).error, PictureError::bad_clut_row);
    // An indexed TIM without a CLUT is valid to read; only its export fails, with an error of its
    // own and not as a bad row.
    Tim bare = read_ok(make_tim({"4bit", 4, 2, 2, 0, 0}));
    EXPECT_EQ(tim_to_png(bare, 0, png).error, PictureError::no_palette);
}

// A new TIM reads back as what was asked: depth, size, CLUT, positions.
TEST(PictureMake, NewTimsHoldTheirLayoutOrSayWhyNot)
{
    // The fields are depth, width, height, CLUT entries, CLUT rows, then the image and CLUT
    // positions. Width is in pixels here, unlike the units of TimShape: 3 pixels at 24 bits are 9
    // bytes, rounded up to 5 units.
    const TimLayout good[] = {
        {4, 4, 3, 16, 2, 320, 0, 0, 480},
        {8, 6, 1, 256, 1, 0, 0, 0, 0},
        {16, 3, 2, 0, 0, 7, 8, 0, 0},
        {16, 2, 2, 16, 1, 0, 0, 1, 2},
        {24, 3, 2, 0, 0, 0, 0, 0, 0}, // 5 units a row, a byte of them no pixel
        {24, 2, 1, 0, 0, 0, 0, 0, 0},
    };
    for (const TimLayout& l : good) {
        TimRead made = make_tim(l);
        ASSERT_TRUE(made.status.ok()) << l.bpp << "-bit: " << made.status.text();
        Bytes bytes = write_tim(made.tim);
        // Reading the written bytes, not inspecting the made Tim, also puts the flags and block
        // lengths to the test.
        Tim back = read_ok(bytes);
        EXPECT_EQ(back.bpp, l.bpp);
        EXPECT_EQ(back.pixel_width(), l.width) << l.bpp << "-bit";
        EXPECT_EQ(back.pixel_height(), l.height);
        EXPECT_EQ(back.clut_rows(), l.clut_rows);
        EXPECT_EQ(back.clut_entries(), l.clut_entries);
        EXPECT_EQ(back.image.x, l.x);
        EXPECT_EQ(back.image.y, l.y);
        if (l.clut_rows) {
            EXPECT_EQ(back.clut.x, l.clut_x);
            EXPECT_EQ(back.clut.y, l.clut_y);
        }
        EXPECT_EQ(write_tim(back), bytes);
    }
    // Fields left out are zero. Widths must fill whole 16-bit units: 3 pixels at 4 bits are 12
    // bits and are refused. Sizes must fit 16 bits: 43691 pixels at 24 bits need 65536.5 units,
    // rounded up to 65537, past the limit of 65535.
    const struct {
        TimLayout layout;
        PictureError error;
    } bad[] = {
        {{7, 4, 1, 16, 1}, PictureError::bad_depth},
        {{4, 3, 1, 16, 1}, PictureError::bad_layout},   // not whole units
        {{8, 3, 1, 16, 1}, PictureError::bad_layout},
        {{16, 0, 1, 0, 0}, PictureError::bad_layout},
        {{16, 1, 0x10000, 0, 0}, PictureError::bad_layout},
        {{24, 43691, 1, 0, 0}, PictureError::bad_layout}, // 65537 units
        {{8, 2, 1, 0, 0}, PictureError::no_palette},
        {{4, 4, 1, 0, 1}, PictureError::bad_layout},    // a CLUT row without entries
    };
    for (const auto& c : bad) {
        TimRead made = make_tim(c.layout);
        EXPECT_EQ(made.status.error, c.error) << c.layout.bpp << "-bit " << c.layout.width << ": "
                                              << made.status.text();
    }
}

struct Hostile {
    const char* name;
    Bytes bytes;
    PictureError error;
};

// The 8 bytes a TIM starts with: the id 0x10, then the flags. The low bits of the flags give the
// depth, and 8 announces a CLUT block before the image.
Bytes header(uint32_t flags)
{
    Bytes b;
    put32(b, 0x10);
    put32(b, flags);
    return b;
}

// Length, size and data are independent so that a header can lie about what follows. An honest
// block has a length of 12 + data and data of w * h * 2; the zero word is its position.
Bytes block(uint32_t length, uint16_t w, uint16_t h, size_t data)
{
    Bytes b;
    put32(b, length);
    put32(b, 0);
    put16(b, w);
    put16(b, h);
    b.resize(b.size() + data, 0x11);
    return b;
}

TEST(PictureHostile, HeadersGiveAClearError)
{
    // Each case breaks one rule. A length of 18 leaves 6 bytes where 2 by 2 units need 8;
    // 0xFFFFFFFF would wrap if added to an offset in 32 bits; 0xFFFF by 0xFFFF units need over 8
    // GB against 8 bytes present. One unit at 24 bits is 2 bytes, less than a pixel, so it counts
    // as empty. A cut header is truncated, but a length the data cannot meet is a bad block.
    const Hostile cases[] = {
        {"empty", {}, PictureError::truncated},
        {"short header", hex("10 00 00"), PictureError::truncated},
        {"wrong id", hex("11 00 00 00 02 00 00 00"), PictureError::not_a_tim},
        {"depth 7", header(7), PictureError::bad_depth},
        {"mixed mode 4", header(4), PictureError::bad_depth},
        {"no image block", header(2), PictureError::truncated},
        {"image header cut", concat({header(2), Bytes(11, 0)}), PictureError::truncated},
        {"length past the end", concat({header(2), block(12 + 8, 2, 2, 4)}), PictureError::bad_block},
        {"length overflows", concat({header(2), block(0xFFFFFFFF, 2, 2, 8)}), PictureError::bad_block},
        {"length under the pixels", concat({header(2), block(12 + 6, 2, 2, 8)}), PictureError::bad_block},
        {"huge size, small block", concat({header(2), block(20, 0xFFFF, 0xFFFF, 8)}),
         PictureError::bad_block},
        {"zero width", concat({header(2), block(12, 0, 2, 0)}), PictureError::empty_block},
        {"zero height", concat({header(2), block(12, 2, 0, 0)}), PictureError::empty_block},
        {"24-bit one unit wide", concat({header(3), block(14, 1, 1, 2)}), PictureError::empty_block},
        {"clut past the end", concat({header(8), block(12 + 32, 16, 1, 8)}), PictureError::bad_block},
        {"clut then nothing", concat({header(8), block(12 + 32, 16, 1, 32)}), PictureError::truncated},
    };
    for (const Hostile& c : cases) {
        TimRead r = read_tim(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(r.status.error, c.error) << c.name << ": " << r.status.text();
        // The detail is checked apart from the error code, so that a refusal without an
        // explanation also fails.
        EXPECT_FALSE(r.status.detail.empty()) << c.name;
    }
}

TEST(PictureHostile, BytesAfterTheBlocksAreKeptUnlessEmbedded)
{
    // The block's length covers 8 bytes of pixels and 3 more, so those belong to the block; AA BB
    // lie beyond it and count as trailing.
    Bytes bytes = concat({header(2), block(12 + 8 + 3, 2, 2, 8 + 3), hex("AA BB")});
    Tim tim = read_ok(bytes);
    EXPECT_EQ(tim.image.extra.size(), 3u);
    EXPECT_EQ(tim.trailing, hex("AA BB"));
    EXPECT_EQ(write_tim(tim), bytes);
    // With the last argument true, the TIM is taken to sit inside other data: what follows its
    // blocks is not its own, so writing it back gives two bytes less.
    TimRead embedded = read_tim(bytes.data(), bytes.size(), true);
    ASSERT_TRUE(embedded.status.ok());
    EXPECT_EQ(embedded.tim.image.extra.size(), 3u) << "the block's length counts them";
    EXPECT_EQ(write_tim(embedded.tim), Bytes(bytes.begin(), bytes.end() - 2));
}

TEST(PictureRaw, BlocksTakeDepthWidthAndPalette)
{
    // Two bytes make a row of four pixels with the low nibble first: 10 32 reads as 0, 1, 2, 3.
    // The last row, 98 BA, reads as 8, 9, A, B, so pixel (2, 2) is A.
    Bytes pixels = hex("10 32 54 76 98 BA");
    Bytes palette;
    for (unsigned i = 0; i < 16; ++i)
        put16(palette, test_colour(0, i));
    // Only depth and width are given; the height follows from the size, 6 bytes at 2 a row making
    // 3 rows.
    TimRead r = read_raw(pixels.data(), pixels.size(), RawLayout{4, 4}, palette.data(), palette.size());
    ASSERT_TRUE(r.status.ok()) << r.status.text();
    EXPECT_EQ(r.tim.pixel_width(), 4u);
    EXPECT_EQ(r.tim.pixel_height(), 3u);
    EXPECT_EQ(r.tim.pixel(1, 0), 1u);
    EXPECT_EQ(r.tim.pixel(2, 2), 0xAu);
    EXPECT_EQ(r.tim.clut_colour(0, 1), 0x8000);
    Bytes png = png_of(r.tim);
    PngImported back = png_to_tim(png.data(), png.size(), r.tim, PngImport{});
    ASSERT_TRUE(back.status.ok());
    EXPECT_EQ(raw_pixels(back.tim), pixels);

    Bytes rgb = hex("01 02 03 04 05 06 07 08 09");
    // 9 bytes are one row of 3 pixels. An odd number of bytes is accepted here, though a TIM row
    // is made of 2-byte units.
    r = read_raw(rgb.data(), rgb.size(), RawLayout{24, 3}, nullptr, 0);
    ASSERT_TRUE(r.status.ok());
    EXPECT_EQ(r.tim.pixel(1, 0), 0x040506u);
    // Two pixels at 24 bits take 6 bytes a row, and 9 bytes are not a whole number of such rows.
    EXPECT_EQ(read_raw(rgb.data(), rgb.size(), RawLayout{24, 2}, nullptr, 0).status.error,
              PictureError::bad_raw_layout);
    // Three pixels at 4 bits are 12 bits, so a row would not end on a whole byte.
    EXPECT_EQ(read_raw(pixels.data(), pixels.size(), RawLayout{4, 3}, palette.data(), 32).status.error,
              PictureError::bad_raw_layout);
    EXPECT_EQ(read_raw(pixels.data(), pixels.size(), RawLayout{8, 2}, nullptr, 0).status.error,
              PictureError::no_palette);
    EXPECT_EQ(read_raw(pixels.data(), pixels.size(), RawLayout{7, 2}, nullptr, 0).status.error,
              PictureError::bad_depth);
}

} // namespace
