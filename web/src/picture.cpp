// What the page needs of the picture library (velpack_picture.h), as C
// calls: the picture some bytes hold (a TIM, or raw pixels of a layout the
// user gives) as the PNG velkit writes of it, its facts, and a strip of its
// palette, also as a PNG. The page draws both PNGs as the browser decodes
// them, so the colours it shows are the library's and nobody else's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "picture/velpack_picture.h"

using velpack::PictureError;
using velpack::Tim;

extern "C" {

// The result of velpack_web_picture; codec.js reads it at the offsets
// pinned below. Release it with velpack_web_picture_free.
struct velpack_web_picture_result {
    uint32_t error;         // a velpack::PictureError; 0: a picture
    uint32_t bpp, width, height, clut_rows, clut_entries;
    uint8_t* png;           // the picture, CLUT row `clut_row`
    uint32_t png_size;
    uint8_t* palette_png;   // that row's colours, one pixel each; null without a CLUT
    uint32_t palette_png_size;
    char* message;          // what went wrong, for people
};

}  // extern "C"

static_assert(offsetof(velpack_web_picture_result, error) == 0, "codec.js: PICTURE_ERROR");
static_assert(offsetof(velpack_web_picture_result, bpp) == 4, "codec.js: PICTURE_BPP");
static_assert(offsetof(velpack_web_picture_result, png) == 24, "codec.js: PICTURE_PNG");
static_assert(offsetof(velpack_web_picture_result, palette_png) == 32, "codec.js: PICTURE_PALETTE");
static_assert(offsetof(velpack_web_picture_result, message) == 40, "codec.js: PICTURE_MESSAGE");
static_assert(sizeof(velpack_web_picture_result) == 44, "codec.js: PICTURE_BYTES");

namespace {

// The palette strip shows at most this many entries of a row.
constexpr unsigned STRIP_ENTRIES = 256;

char* copy_text(const std::string& text)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

bool copy_bytes(const std::vector<uint8_t>& bytes, uint8_t** data, uint32_t* size)
{
    *data = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (!*data)
        return false;
    std::memcpy(*data, bytes.data(), bytes.size());
    *size = uint32_t(bytes.size());
    return true;
}

// A 16-bit picture of one pixel per entry of CLUT row `row`: the library
// turns it into colours exactly as it turns the CLUT of the picture.
Tim palette_strip(const Tim& tim, unsigned row)
{
    unsigned entries = std::min(tim.clut_entries(), STRIP_ENTRIES);
    Tim strip;
    strip.bpp = 16;
    strip.flags = 2;  // 16-bit, no CLUT
    strip.image.width = uint16_t(entries);
    strip.image.height = 1;
    strip.image.data.resize(2 * entries);
    for (unsigned i = 0; i < entries; ++i) {
        uint16_t colour = tim.clut_colour(row, i);
        strip.image.data[2 * i] = uint8_t(colour);
        strip.image.data[2 * i + 1] = uint8_t(colour >> 8);
    }
    strip.image.length = uint32_t(velpack::TIM_BLOCK_HEADER + strip.image.data.size());
    return strip;
}

// Raw pixels of a layout the user gives: from `offset`, as many whole rows
// as the bytes hold; 4/8-bit colours from the 16-bit entries at
// `palette_offset`, or (palette_offset < 0) shades of grey.
velpack::TimRead read_raw_pixels(const uint8_t* data, size_t size, unsigned bpp, unsigned width,
                                 size_t offset, long palette_offset)
{
    offset = std::min(offset, size);
    size_t row = (uint64_t(width) * bpp + 7) / 8;
    size_t rows = row == 0 ? 0 : std::min<size_t>((size - offset) / row, 0xFFFF);
    size_t entries = bpp <= 8 ? size_t(1) << bpp : 0;
    std::vector<uint8_t> palette;
    if (entries > 0 && palette_offset >= 0) {
        size_t from = std::min(size_t(palette_offset), size);
        palette.assign(data + from, data + std::min(size, from + 2 * entries));
        palette.resize(palette.size() & ~size_t(1));
    } else {
        for (size_t i = 0; i < entries; ++i) {
            unsigned v = unsigned(i * 31 / (entries - 1));
            // Black with the STP bit: 0x0000 would be the transparent colour.
            uint16_t grey = uint16_t(v | v << 5 | v << 10 | (v == 0 ? velpack::STP_BIT : 0));
            palette.push_back(uint8_t(grey));
            palette.push_back(uint8_t(grey >> 8));
        }
    }
    velpack::RawLayout layout;
    layout.bpp = bpp;
    layout.width = width;
    return velpack::read_raw(data + offset, rows * row, layout, palette.data(), palette.size());
}

void fill(velpack_web_picture_result* out, const Tim& tim, unsigned clut_row)
{
    out->bpp = tim.bpp;
    out->width = tim.pixel_width();
    out->height = tim.pixel_height();
    out->clut_rows = tim.clut_rows();
    out->clut_entries = tim.clut_entries();
    velpack::PictureStatus status;
    std::vector<uint8_t> png;
    status = velpack::tim_to_png(tim, clut_row, png);
    if (status.ok() && !copy_bytes(png, &out->png, &out->png_size))
        status.error = PictureError::out_of_memory;
    if (status.ok() && tim.has_clut) {
        status = velpack::tim_to_png(palette_strip(tim, clut_row), 0, png);
        if (status.ok() && !copy_bytes(png, &out->palette_png, &out->palette_png_size))
            status.error = PictureError::out_of_memory;
    }
    if (!status.ok()) {
        out->error = uint32_t(status.error);
        out->message = copy_text(status.text());
    }
}

}  // namespace

extern "C" {

// The picture `data` holds: a TIM when bpp is 0, else raw pixels (see
// read_raw_pixels). Fills `out` (zeroed by the caller); out->error says
// whether it is one.
void velpack_web_picture(const uint8_t* data, size_t size, unsigned bpp, unsigned width,
                         size_t offset, long palette_offset, unsigned clut_row,
                         velpack_web_picture_result* out)
{
    try {
        velpack::TimRead read = bpp == 0
            ? velpack::read_tim(data, size)
            : read_raw_pixels(data, size, bpp, width, offset, palette_offset);
        if (!read.status.ok()) {
            out->error = uint32_t(read.status.error);
            out->message = copy_text(read.status.text());
            return;
        }
        if (clut_row >= std::max(1u, read.tim.clut_rows()))
            clut_row = 0;
        fill(out, read.tim, clut_row);
    } catch (const std::bad_alloc&) {
        out->error = uint32_t(PictureError::out_of_memory);
        out->message = copy_text(velpack::picture_error_message(PictureError::out_of_memory));
    }
}

void velpack_web_picture_free(velpack_web_picture_result* result)
{
    std::free(result->png);
    std::free(result->palette_png);
    std::free(result->message);
}

}  // extern "C"
