// The picture library: PlayStation TIM images and raw pixel blocks, read and
// written exactly, and turned into PNG and back without losing what the
// console needs: the palette (CLUT) and its positions in video memory, the
// semi-transparency bit (bit 15) of every colour, and 0x0000 as the
// transparent colour.
//
// Like the codec it works on memory only: it never touches a file, prints
// or exits, and returns errors as values. A hostile header (sizes that
// overflow, blocks past the end, an unknown depth) gives an error, never a
// read outside the bytes it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#if defined(_WIN32) && defined(VELPACK_SHARED_BUILD)
#define VELPACK_PICTURE_API __declspec(dllexport)
#elif defined(__GNUC__)
#define VELPACK_PICTURE_API __attribute__((visibility("default")))
#else
#define VELPACK_PICTURE_API
#endif

namespace velpack {

constexpr uint32_t TIM_ID = 0x10;
constexpr uint32_t TIM_HAS_CLUT = 0x08;  // in the flags word
constexpr uint32_t TIM_DEPTH_MASK = 0x07;
constexpr size_t TIM_BLOCK_HEADER = 12;   // length, x, y, width, height
constexpr uint16_t STP_BIT = 0x8000;      // semi-transparency
constexpr uint16_t TRANSPARENT = 0x0000;

enum class PictureError {
    none,
    truncated,              // the bytes end inside a header or a block
    not_a_tim,              // the first word is not 0x10
    bad_depth,              // a depth other than 4, 8, 16 or 24 bits
    bad_block,              // a block whose length is smaller than its pixels, or past the end
    empty_block,            // zero width or height
    no_palette,             // a 4- or 8-bit picture without a CLUT
    bad_clut_row,           // a CLUT row the picture does not have
    bad_raw_layout,         // raw pixels: a width or size that does not make whole rows
    not_png,                // bytes that are no PNG
    bad_png,                // a PNG that cannot be decoded
    size_mismatch,          // the PNG's size is not the template's
    colour_not_in_palette,  // a PNG colour the template's palette does not hold
    palette_mismatch,       // an indexed PNG whose palette is not the template's
    too_many_colours,       // --new-palette: more colours than the palette has entries
    out_of_memory,
    bad_layout,             // a new TIM's size or CLUT that a TIM cannot hold
};

// A sentence about the error, without a final period.
VELPACK_PICTURE_API const char* picture_error_message(PictureError error);

// An error with what it is about ("pixel (3, 7) colour #ff0000"); none: fine.
struct PictureStatus {
    PictureError error = PictureError::none;
    std::string detail;
    bool ok() const { return error == PictureError::none; }
    // The message and the detail, for people.
    VELPACK_PICTURE_API std::string text() const;
};

// A CLUT or image block: its position and size in video memory (width in
// 16-bit units), its data, and whatever bytes its length holds beyond them.
struct TimBlock {
    uint32_t length = 0;
    uint16_t x = 0, y = 0, width = 0, height = 0;
    std::vector<uint8_t> data;   // width * height 16-bit units
    std::vector<uint8_t> extra;  // bytes the length counts after the data
};

struct Tim {
    uint32_t flags = 0;      // as read: depth, CLUT bit and any other bits
    unsigned bpp = 0;        // 4, 8, 16 or 24
    bool has_clut = false;
    TimBlock clut;
    TimBlock image;
    std::vector<uint8_t> trailing; // bytes after the image block
    unsigned raw_width = 0;        // raw pixels (read_raw): pixels a row; 0 for a TIM

    // The picture's size in pixels.
    VELPACK_PICTURE_API unsigned pixel_width() const;
    unsigned pixel_height() const { return image.height; }
    unsigned clut_rows() const { return has_clut ? clut.height : 0; }
    unsigned clut_entries() const { return has_clut ? clut.width : 0; }
    // The colour at entry `index` of CLUT row `row` (both in range).
    VELPACK_PICTURE_API uint16_t clut_colour(unsigned row, unsigned index) const;
    VELPACK_PICTURE_API void set_clut_colour(unsigned row, unsigned index, uint16_t colour);
    // A 4/8-bit pixel's index, or a 16-bit pixel's colour; 24-bit: 0xRRGGBB.
    VELPACK_PICTURE_API uint32_t pixel(unsigned x, unsigned y) const;
    VELPACK_PICTURE_API void set_pixel(unsigned x, unsigned y, uint32_t value);
};

struct TimRead {
    PictureStatus status;
    Tim tim;
};

// Reads a TIM. Writing the result back gives the same bytes. Embedded: the
// TIM lies inside a larger block (an archive, a stream's content) and ends
// with its image block; the bytes after it are not its own and not kept.
VELPACK_PICTURE_API TimRead read_tim(const uint8_t* data, size_t size, bool embedded = false);
VELPACK_PICTURE_API std::vector<uint8_t> write_tim(const Tim& tim);

// Raw pixels: rows of `width` pixels at `bpp` bits, as many rows as the
// bytes hold (a whole number of them), and for 4/8-bit the palette as
// 16-bit little-endian colours (one row). Given as a Tim at position 0, 0
// with the palette as its CLUT; raw_pixels gives back the pixel bytes.
struct RawLayout {
    unsigned bpp = 8;
    unsigned width = 0;
};
VELPACK_PICTURE_API TimRead read_raw(const uint8_t* data, size_t size, const RawLayout& layout,
                                     const uint8_t* palette, size_t palette_size);
VELPACK_PICTURE_API const std::vector<uint8_t>& raw_pixels(const Tim& tim);

// A new TIM of `width` by `height` pixels at `bpp` bits, every pixel 0, at
// (x, y); with clut_rows above 0, a CLUT of that many rows of clut_entries
// colours, all 0x0000, at (clut_x, clut_y), which 4- and 8-bit pictures
// need. A row fills whole 16-bit units: 4-bit widths are multiples of 4,
// 8-bit ones of 2; a 24-bit row of an odd width ends in a byte that is no
// pixel.
struct TimLayout {
    unsigned bpp = 8;
    unsigned width = 0, height = 0;
    unsigned clut_entries = 0, clut_rows = 0;
    uint16_t x = 0, y = 0, clut_x = 0, clut_y = 0;
};
VELPACK_PICTURE_API TimRead make_tim(const TimLayout& layout);

// ---- PNG

// The private chunk that keeps the STP bits PNG has no place for: one byte
// per palette entry (4/8-bit) or per pixel (16-bit), 1 where bit 15 is set,
// after a byte of the depth and two of the CLUT row exported.
constexpr char STP_CHUNK[] = "stPc";

// 4/8-bit: an indexed PNG of CLUT row `clut_row` (PLTE, tRNS for 0x0000,
// the STP bits in the private chunk); 16-bit: RGBA (alpha 0 for 0x0000, the
// STP bits in the private chunk); 24-bit: RGB.
VELPACK_PICTURE_API PictureStatus tim_to_png(const Tim& tim, unsigned clut_row,
                                             std::vector<uint8_t>& png);

struct PngImport {
    unsigned clut_row = 0;    // the CLUT row RGB(A) colours are looked up in
    bool new_palette = false; // rewrite that row from the PNG's colours
};
struct PngImported {
    PictureStatus status;
    Tim tim;
    bool palette_rewritten = false;
    unsigned colours = 0;         // distinct colours in the PNG (new palette)
    unsigned colours_merged = 0;  // of them, those given the nearest entry
};

// The PNG put into a copy of `like`: same size, depth, CLUT and positions.
// An indexed PNG keeps its indices (its palette must be the template's row,
// unless new_palette); RGB(A) colours map to the template's palette exactly.
VELPACK_PICTURE_API PngImported png_to_tim(const uint8_t* png, size_t size, const Tim& like,
                                           const PngImport& options);

} // namespace velpack
