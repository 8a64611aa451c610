// TIM: a word 0x10, a flags word (depth in bits 0-2, CLUT in bit 3), then
// the CLUT block when the flag says so and the image block, each a length
// (its own 12 header bytes included), x, y, width in 16-bit units and
// height, then its 16-bit units. All little-endian.
#include <new>

#include "picture/velpack_picture.h"

namespace velpack {

namespace {

uint32_t get32(const uint8_t* p)
{
    // Each byte is widened before it is shifted; a top byte of 0x80 or more shifted by 24 as an
    // int would overflow.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t get16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

PictureStatus fail(PictureError error, std::string detail)
{
    return PictureStatus{error, std::move(detail)};
}

// The depth a flags word names, or 0 for none of the four.
unsigned depth_of(uint32_t flags)
{
    static const unsigned DEPTHS[] = {4, 8, 16, 24};
    uint32_t mode = flags & TIM_DEPTH_MASK;
    // The mask leaves three bits, so modes 4 to 7 can turn up and must not index the table. The 0
    // they give is tested before anything divides by the depth.
    return mode < 4 ? DEPTHS[mode] : 0;
}

// One block at `at`, bounded by `size`; `at` moves past it.
PictureStatus read_block(const uint8_t* data, size_t size, size_t& at, const char* name,
                         TimBlock& block)
{
    // The caller keeps at no larger than size, so the subtraction can't wrap. The twelve header
    // bytes must be there before any field is read.
    if (size - at < TIM_BLOCK_HEADER)
        return fail(PictureError::truncated, std::string("the ") + name + " block's header");
    const uint8_t* p = data + at;
    block.length = get32(p);
    block.x = get16(p + 4);
    block.y = get16(p + 6);
    block.width = get16(p + 8);
    block.height = get16(p + 10);
    if (block.width == 0 || block.height == 0)
        return fail(PictureError::empty_block, std::string("the ") + name + " block is " +
                                                   std::to_string(block.width) + " by " +
                                                   std::to_string(block.height));
    // Counted in 64 bits, because 65535 by 65535 units are over 8 GiB and would wrap in 32.
    uint64_t pixels = uint64_t(block.width) * block.height * 2;
    std::string where = std::string("the ") + name + " block of " + std::to_string(block.length) +
                        " bytes";
    // The length includes the header, so a CLUT of 16 by 1 units needs at least 12 + 32 = 44.
    // Together with the next check this bounds both copies below: the pixels lie inside the block
    // and the block inside the data.
    if (block.length < TIM_BLOCK_HEADER + pixels)
        return fail(PictureError::bad_block, where + " does not hold its " +
                                                 std::to_string(block.width) + " by " +
                                                 std::to_string(block.height) + " units");
    if (block.length > size - at)
        return fail(PictureError::bad_block, where + " at offset " + std::to_string(at) +
                                                 " ends past the " + std::to_string(size) +
                                                 " bytes");
    const uint8_t* start = p + TIM_BLOCK_HEADER;
    block.data.assign(start, start + pixels);
    // A length greater than the pixels need is accepted, and the surplus is kept so that
    // write_block can put it back unchanged.
    block.extra.assign(start + pixels, p + block.length);
    at += block.length;
    return {};
}

// Writes the stored length, not a computed one. Code that changes the size of data or extra must
// set length to the 12 header bytes plus both, or a reader will look for the next block in the
// wrong place.
void write_block(std::vector<uint8_t>& out, const TimBlock& block)
{
    put32(out, block.length);
    put16(out, block.x);
    put16(out, block.y);
    put16(out, block.width);
    put16(out, block.height);
    out.insert(out.end(), block.data.begin(), block.data.end());
    out.insert(out.end(), block.extra.begin(), block.extra.end());
}

// Bytes from one row of the image to the next.
size_t stride(const Tim& tim)
{
    // A TIM's rows are whole 16-bit units, so a 24-bit row can end in a spare byte: 5 units are 10
    // bytes but 3 pixels. Counting from the pixels would give 9 and shift each following row. Raw
    // pictures have no unit width, so theirs does come from the pixels.
    return tim.raw_width != 0 ? (size_t(tim.raw_width) * tim.bpp + 7) / 8
                              : size_t(tim.image.width) * 2;
}

// Reads in the order the bytes lie: id, flags, the CLUT if flagged, then the image. The depth has
// to be settled before pixel_width is called, which divides by it. On an error the status is set
// and the tim holds what was read up to there.
TimRead read_tim_bytes(const uint8_t* data, size_t size, bool embedded)
{
    TimRead r;
    Tim& t = r.tim;
    if (size < 8) {
        r.status = fail(PictureError::truncated, "the header needs 8 bytes, there are " +
                                                     std::to_string(size));
        return r;
    }
    uint32_t id = get32(data);
    if (id != TIM_ID) {
        r.status = fail(PictureError::not_a_tim, "the first word is " + std::to_string(id));
        return r;
    }
    t.flags = get32(data + 4);
    t.bpp = depth_of(t.flags);
    if (t.bpp == 0) {
        r.status = fail(PictureError::bad_depth, "depth mode " +
                                                     std::to_string(t.flags & TIM_DEPTH_MASK));
        return r;
    }
    t.has_clut = (t.flags & TIM_HAS_CLUT) != 0;
    size_t at = 8;
    if (t.has_clut) {
        r.status = read_block(data, size, at, "CLUT", t.clut);
        if (!r.status.ok())
            return r;
    }
    r.status = read_block(data, size, at, "image", t.image);
    if (!r.status.ok())
        return r;
    // At 24 bits one unit is 16 / 24 = 0 whole pixels, although the block itself is not empty.
    // Refusing it here means that a TIM read successfully has a width of at least 1.
    if (t.pixel_width() == 0) {
        r.status = fail(PictureError::empty_block, "a 24-bit image one unit wide holds no pixel");
        return r;
    }
    // In a file of its own, whatever follows the image is kept for write_tim. For an embedded TIM
    // the bytes behind it are left out.
    if (!embedded)
        t.trailing.assign(data + at, data + size);
    return r;
}

} // namespace

const char* picture_error_message(PictureError error)
{
    switch (error) {
    case PictureError::none: return "no error";
    case PictureError::truncated: return "the TIM ends early";
    case PictureError::not_a_tim: return "not a TIM image";
    case PictureError::bad_depth: return "not a depth of 4, 8, 16 or 24 bits";
    case PictureError::bad_block: return "a block's length does not fit";
    case PictureError::empty_block: return "a block without pixels";
    case PictureError::no_palette: return "a 4- or 8-bit picture without a palette";
    case PictureError::bad_clut_row: return "no such CLUT row";
    case PictureError::bad_raw_layout: return "the raw pixels do not make whole rows";
    case PictureError::not_png: return "not a PNG image";
    case PictureError::bad_png: return "the PNG cannot be decoded";
    case PictureError::size_mismatch: return "the PNG is not the size of the TIM";
    case PictureError::colour_not_in_palette: return "a colour the TIM's palette does not hold";
    case PictureError::palette_mismatch: return "the PNG's palette is not the TIM's";
    case PictureError::too_many_colours: return "more colours than the palette holds";
    case PictureError::out_of_memory: return "out of memory";
    case PictureError::bad_layout: return "a size a TIM cannot hold";
    }
    return "unknown error";
}

std::string PictureStatus::text() const
{
    std::string s = picture_error_message(error);
    return detail.empty() ? s : s + ": " + detail;
}

unsigned Tim::pixel_width() const
{
    if (raw_width != 0)
        return raw_width;
    // Sixteen units hold 64 pixels at 4 bits, 32 at 8 and 16 at 16. At 24 bits the division rounds
    // down: 5 units are 80 / 24 = 3 pixels.
    return unsigned(image.width) * 16 / bpp; // 24-bit: a byte left over on odd widths
}

uint16_t Tim::clut_colour(unsigned row, unsigned index) const
{
    // Neither row nor index is checked, so the caller must keep them inside the CLUT. An index
    // past the width would land in the next row.
    return get16(&clut.data[(size_t(row) * clut.width + index) * 2]);
}

void Tim::set_clut_colour(unsigned row, unsigned index, uint16_t colour)
{
    size_t at = (size_t(row) * clut.width + index) * 2;
    clut.data[at] = uint8_t(colour);
    clut.data[at + 1] = uint8_t(colour >> 8);
}

uint32_t Tim::pixel(unsigned x, unsigned y) const
{
    // No bounds check here either: x and y must be below pixel_width and pixel_height.
    const uint8_t* row = &image.data[y * stride(*this)];
    switch (bpp) {
    // The left pixel of a pair is in the low nibble: in a byte 0x21, x = 0 gives 1 and x = 1 gives
    // 2.
    case 4: return (row[x / 2] >> (x % 2 * 4)) & 0x0F;
    case 8: return row[x];
    case 16: return get16(row + 2 * x);
    // The first byte, red, ends up on top, so the value reads 0xRRGGBB. set_pixel and the PNG code
    // use the same order.
    default: return uint32_t(row[3 * x]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x + 2];
    }
}

void Tim::set_pixel(unsigned x, unsigned y, uint32_t value)
{
    uint8_t* row = &image.data[y * stride(*this)];
    switch (bpp) {
    case 4: {
        unsigned shift = x % 2 * 4;
        // Clears just the target nibble so that the neighbour survives: writing 5 at x = 1 into
        // 0x21 keeps the 1, adds 0x50 and gives 0x51. The value is masked, so a larger one can't
        // spill over.
        row[x / 2] = uint8_t((row[x / 2] & ~(0x0F << shift)) | (value & 0x0F) << shift);
        break;
    }
    case 8: row[x] = uint8_t(value); break;
    case 16:
        row[2 * x] = uint8_t(value);
        row[2 * x + 1] = uint8_t(value >> 8);
        break;
    default:
        row[3 * x] = uint8_t(value >> 16);
        row[3 * x + 1] = uint8_t(value >> 8);
        row[3 * x + 2] = uint8_t(value);
    }
}

TimRead read_tim(const uint8_t* data, size_t size, bool embedded)
{
    try {
        return read_tim_bytes(data, size, embedded);
    } catch (const std::bad_alloc&) {
        // Reports through a fresh result, since the one being filled was lost with the exception.
        TimRead r;
        r.status = fail(PictureError::out_of_memory, "");
        return r;
    }
}

std::vector<uint8_t> write_tim(const Tim& tim)
{
    std::vector<uint8_t> out;
    // A raw picture had no header when it came in, so it goes out as bare pixels; its palette is
    // not written.
    if (tim.raw_width != 0)
        return tim.image.data;
    put32(out, TIM_ID);
    // The flags go out as they were read, including bits this code gives no meaning to. With extra
    // and trailing kept as well, a TIM read whole and left unchanged is written back byte for
    // byte.
    put32(out, tim.flags);
    if (tim.has_clut)
        write_block(out, tim.clut);
    write_block(out, tim.image);
    out.insert(out.end(), tim.trailing.begin(), tim.trailing.end());
    return out;
}

TimRead read_raw(const uint8_t* data, size_t size, const RawLayout& layout, const uint8_t* palette,
                 size_t palette_size)
{
    TimRead r;
    Tim& t = r.tim;
    unsigned modes[] = {4, 8, 16, 24};
    uint32_t mode = 0;
    while (mode < 4 && modes[mode] != layout.bpp)
        ++mode;
    if (mode == 4) {
        r.status = fail(PictureError::bad_depth, std::to_string(layout.bpp) + " bits");
        return r;
    }
    t.bpp = layout.bpp;
    // A nonzero raw_width is what marks the picture as raw: pixel_width, stride and write_tim all
    // test it. The image block's width in units is left unset.
    t.raw_width = layout.width;
    size_t row = (uint64_t(layout.width) * layout.bpp + 7) / 8;
    // The width is tested first, so row can't be 0 by the time size is divided by it. Rows must
    // fill whole bytes: 6 pixels at 4 bits are 3 bytes, while 5 pixels are 20 bits and are
    // refused.
    if (layout.width == 0 || layout.width > 0xFFFF || layout.width * layout.bpp % 8 != 0 ||
        size == 0 || size % row != 0 || size / row > 0xFFFF) {
        r.status = fail(PictureError::bad_raw_layout,
                        std::to_string(size) + " bytes at " + std::to_string(layout.bpp) +
                            " bits, " + std::to_string(layout.width) + " pixels a row");
        return r;
    }
    t.image.height = uint16_t(size / row);
    t.image.data.assign(data, data + size);
    t.image.length = uint32_t(TIM_BLOCK_HEADER + size);
    t.flags = mode;
    // At 16 and 24 bits the palette arguments are ignored. Below that, each entry takes two bytes
    // and all of them form a single CLUT row, so 512 bytes make one row of 256.
    if (layout.bpp <= 8) {
        size_t entries = palette_size / 2;
        if (entries == 0 || palette_size % 2 != 0 || entries > 0xFFFF) {
            r.status = fail(PictureError::no_palette, std::to_string(palette_size) +
                                                          " palette bytes: 16-bit colours wanted");
            return r;
        }
        t.has_clut = true;
        t.flags |= TIM_HAS_CLUT;
        t.clut.width = uint16_t(entries);
        t.clut.height = 1;
        t.clut.data.assign(palette, palette + 2 * entries);
        t.clut.length = uint32_t(TIM_BLOCK_HEADER + 2 * entries);
    }
    return r;
}

const std::vector<uint8_t>& raw_pixels(const Tim& tim)
{
    return tim.image.data;
}

namespace {

// A block of `width` by `height` 16-bit units, all 0, at (x, y).
TimBlock blank_block(uint16_t x, uint16_t y, unsigned width, unsigned height)
{
    // The casts to 16 bits rely on make_tim_of having limited each size to 65535. The length is
    // set to match the data, as write_block needs.
    TimBlock b;
    b.x = x;
    b.y = y;
    b.width = uint16_t(width);
    b.height = uint16_t(height);
    b.data.assign(size_t(width) * height * 2, 0);
    b.length = uint32_t(TIM_BLOCK_HEADER + b.data.size());
    return b;
}

TimRead make_tim_of(const TimLayout& layout)
{
    TimRead r;
    Tim& t = r.tim;
    uint32_t mode = 0;
    // Searches with the reader's own table, so the mode put into the flags is the one read_tim
    // turns back into this depth.
    while (mode < 4 && depth_of(mode) != layout.bpp)
        ++mode;
    if (mode == 4) {
        r.status = fail(PictureError::bad_depth, std::to_string(layout.bpp) + " bits");
        return r;
    }
    uint64_t bits = uint64_t(layout.width) * layout.bpp;
    // Rounds up for 24 bits: 3 pixels are 72 bits, so 5 units, and pixel_width gives 3 again. At
    // lower depths such padding would show up as extra pixels, 5 at 4 bits coming back as 8, so
    // the check below demands whole units there.
    uint64_t units = (bits + 15) / 16;
    std::string size = std::to_string(layout.width) + " by " + std::to_string(layout.height) +
                       " pixels at " + std::to_string(layout.bpp) + " bits";
    if (layout.width == 0 || layout.height == 0 || layout.height > 0xFFFF || units > 0xFFFF ||
        (layout.bpp < 24 && bits % 16 != 0)) {
        r.status = fail(PictureError::bad_layout,
                        size + " (rows fill whole 16-bit units, at most 65535 of them)");
        return r;
    }
    bool clut = layout.clut_rows > 0;
    // A CLUT is required at 4 and 8 bits and allowed at the others, where the flag and the block
    // are written just the same.
    if (!clut && layout.bpp <= 8) {
        r.status = fail(PictureError::no_palette, size);
        return r;
    }
    if (clut && (layout.clut_entries == 0 || layout.clut_entries > 0xFFFF ||
                 layout.clut_rows > 0xFFFF)) {
        r.status = fail(PictureError::bad_layout,
                        "a CLUT of " + std::to_string(layout.clut_rows) + " rows of " +
                            std::to_string(layout.clut_entries) + " entries");
        return r;
    }
    t.bpp = layout.bpp;
    t.has_clut = clut;
    t.flags = mode | (clut ? TIM_HAS_CLUT : 0);
    if (clut)
        t.clut = blank_block(layout.clut_x, layout.clut_y, layout.clut_entries, layout.clut_rows);
    t.image = blank_block(layout.x, layout.y, unsigned(units), layout.height);
    return r;
}

} // namespace

TimRead make_tim(const TimLayout& layout)
{
    try {
        return make_tim_of(layout);
    } catch (const std::bad_alloc&) {
        TimRead r;
        r.status = fail(PictureError::out_of_memory, "");
        return r;
    }
}

} // namespace velpack
