// TIM to PNG and back. The PNG's chunks (IHDR, PLTE, tRNS, the private STP
// chunk, IDAT, IEND) are put together here around zlib data that stb
// compresses, because stb's PNG writer makes only RGB(A) images without
// tRNS or private chunks; each scanline is written unfiltered. Reading back,
// RGB(A) images go through stb's decoder; indexed ones are inflated by stb
// and their scanlines unfiltered here, since stb's decoder gives colours,
// not the indices a palette with repeated colours needs kept.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <new>

#include "picture/stb.h"
#include "picture/velpack_picture.h"
#include "support/crc32.h"

namespace velpack {

namespace {

const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t INDEXED = 3, RGB = 2, RGBA = 6;
// Colour keys built from 15 bits run from 0 to 0x7FFF, so this value can't collide with one of
// them. In an ordered map it sorts after every real colour.
constexpr uint32_t TRANSPARENT_KEY = 0x10000; // beside the 15-bit colours

PictureStatus fail(PictureError error, std::string detail = "")
{
    return PictureStatus{error, std::move(detail)};
}

// ---- Colours

uint8_t expand5(unsigned v)
{
    // Copies the top bits into the low ones so that the range ends at 255 and not 248: 31 gives
    // 248 | 7 = 255, 16 gives 128 | 4 = 132. Shifting right by 3 gives the five bits back exactly,
    // which the way back to a TIM relies on.
    return uint8_t(v << 3 | v >> 2);
}

struct Rgba {
    uint8_t r, g, b, a;
};

// Red sits in the low five bits, then green, then blue, so 0x7C00 becomes pure blue (0, 0, 255).
// The STP bit has no place in the result; it travels in the private chunk instead.
Rgba rgba_of(uint16_t colour)
{
    return {expand5(colour & 31), expand5(colour >> 5 & 31), expand5(colour >> 10 & 31),
            uint8_t(colour == TRANSPARENT ? 0 : 255)};
}

// Drops the low three bits of each channel, the inverse of expand5 for values it made. Other
// values round down: 250 and 255 both become 31.
uint16_t bgr15(uint8_t r, uint8_t g, uint8_t b)
{
    return uint16_t((r >> 3) | (g >> 3) << 5 | (b >> 3) << 10);
}

// What a colour looks like: the transparent key, or its 15 bits.
uint32_t key_of(uint16_t colour)
{
    return colour == TRANSPARENT ? TRANSPARENT_KEY : colour & 0x7FFFu;
}

// Any alpha other than 0 counts as opaque, so a half-transparent pixel keeps its colour. A pixel
// with alpha 0 loses its RGB here: all such pixels share one key.
uint32_t key_of(const uint8_t* rgba)
{
    return rgba[3] == 0 ? TRANSPARENT_KEY : bgr15(rgba[0], rgba[1], rgba[2]);
}

// The TIM colour for a key and an STP bit: opaque black keeps its bit set,
// since without it it would be the transparent colour.
uint16_t colour_of(uint32_t key, bool stp)
{
    if (key == TRANSPARENT_KEY)
        return TRANSPARENT;
    // Key 0 with no STP bit asked for still comes out as STP_BIT, and key 0x001F comes out
    // unchanged. An importer can therefore hand over any STP bit without turning black into a
    // hole.
    return uint16_t(key | ((stp || key == 0) ? STP_BIT : 0));
}

std::string show_colour(const uint8_t* rgba, int channels)
{
    char text[16];
    if (channels == 4)
        std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", rgba[0], rgba[1], rgba[2], rgba[3]);
    else
        std::snprintf(text, sizeof text, "#%02x%02x%02x", rgba[0], rgba[1], rgba[2]);
    return text;
}

std::string show_tim_colour(uint16_t colour)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", colour);
    return text;
}

std::string show_pixel(unsigned x, unsigned y)
{
    return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

// ---- Chunks

void put_be32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// The casts come before the shifts because a byte of 0x80 or more shifted by 24 as a plain int
// would overflow.
uint32_t get_be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Layout is length, type, data, CRC. The length counts the data alone, while the CRC covers type
// and data, so start is taken after the length has been written. The type must have at least four
// characters, of which four are copied.
void put_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    put_be32(out, uint32_t(data.size()));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, crc32(&out[start], out.size() - start));
}

// Bits, first in the high bit of each byte.
std::vector<uint8_t> pack_bits(const std::vector<bool>& bits)
{
    std::vector<uint8_t> out((bits.size() + 7) / 8);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i])
            out[i / 8] |= uint8_t(0x80 >> (i % 8));
    return out;
}

// What read_chunks collects from a PNG. The palette, alpha and stp vectors stay empty when their
// chunk is absent, and the importers take that as "opaque" or "keep the template's STP bits". The
// idat bytes are still compressed.
struct Chunks {
    uint32_t width = 0, height = 0;
    uint8_t depth = 0, colour_type = 0, interlace = 0;
    std::vector<uint8_t> palette; // PLTE: RGB triples
    std::vector<uint8_t> alpha;   // tRNS
    std::vector<uint8_t> stp;     // the private chunk
    std::vector<uint8_t> idat;
};

// Walks the chunks in file order up to IEND and ignores what follows it. Unknown chunk types are
// skipped once their CRC has been checked. A repeated PLTE, tRNS or STP chunk replaces the earlier
// one, while IDAT chunks are joined, since one zlib stream may be split over several.
PictureStatus read_chunks(const uint8_t* png, size_t size, Chunks& c)
{
    if (size < 8 || !std::equal(SIGNATURE, SIGNATURE + 8, png))
        return fail(PictureError::not_png, "no PNG signature");
    size_t at = 8;
    bool header = false;
    while (true) {
        // A chunk takes at least 12 bytes: length, type and CRC at four each. The checks here keep
        // at no larger than size, so size - at can't wrap around.
        if (size - at < 12)
            return fail(PictureError::bad_png, "it ends before its IEND chunk");
        uint32_t length = get_be32(png + at);
        // Compared by subtraction, so that a length near 4 GiB can't overflow a sum. This must
        // come before the CRC is computed, which reads length + 4 bytes and then the four stored
        // ones.
        if (length > size - at - 12)
            return fail(PictureError::bad_png, "a chunk at offset " + std::to_string(at) +
                                                   " ends past the end");
        std::string type(reinterpret_cast<const char*>(png + at + 4), 4);
        const uint8_t* data = png + at + 8;
        if (crc32(png + at + 4, length + 4) != get_be32(data + length))
            return fail(PictureError::bad_png, "the " + type + " chunk's CRC is wrong");
        at += 12 + size_t(length);
        if (type == "IHDR") {
            // The fixed length is checked first because data[12] is read below. Bytes 10 and 11,
            // the compression and filter methods, are not kept.
            if (length != 13)
                return fail(PictureError::bad_png, "IHDR is not 13 bytes");
            c.width = get_be32(data);
            c.height = get_be32(data + 4);
            c.depth = data[8];
            c.colour_type = data[9];
            c.interlace = data[12];
            header = true;
        } else if (type == "PLTE") {
            c.palette.assign(data, data + length);
        } else if (type == "tRNS") {
            c.alpha.assign(data, data + length);
        } else if (type == STP_CHUNK) {
            c.stp.assign(data, data + length);
        } else if (type == "IDAT") {
            c.idat.insert(c.idat.end(), data, data + length);
        } else if (type == "IEND") {
            break;
        }
    }
    if (!header)
        return fail(PictureError::bad_png, "no IHDR chunk");
    return {};
}

// The STP bits the private chunk holds for `count` entries or pixels of a
// picture of depth `bpp`; empty when it has none or not those.
std::vector<bool> stp_bits(const Chunks& c, unsigned bpp, size_t count)
{
    std::vector<bool> bits;
    // The chunk is three header bytes and then the packed bits, so 16 entries need 3 + 2 = 5
    // bytes. A chunk of another size or depth, as after an editor has changed the palette's
    // length, yields an empty vector, and callers then fall back on the template's bits.
    if (c.stp.size() != 3 + (count + 7) / 8 || c.stp[0] != bpp)
        return bits;
    bits.resize(count);
    // Reverses pack_bits: bit 0 is the high bit of byte 3, bit 9 is the second highest of byte 4.
    for (size_t i = 0; i < count; ++i)
        bits[i] = (c.stp[3 + i / 8] >> (7 - i % 8) & 1) != 0;
    return bits;
}

// ---- Writing

unsigned palette_size(const Tim& tim)
{
    return 1u << tim.bpp;
}

// The header is the depth and then the CLUT row, high byte first. stp_bits checks the depth but
// not the row when it reads the chunk back.
std::vector<uint8_t> stp_chunk(const Tim& tim, unsigned clut_row, const std::vector<bool>& bits)
{
    std::vector<uint8_t> data = {uint8_t(tim.bpp), uint8_t(clut_row >> 8), uint8_t(clut_row)};
    std::vector<uint8_t> packed = pack_bits(bits);
    data.insert(data.end(), packed.begin(), packed.end());
    return data;
}

// The scanlines, each after its filter byte (0: none).
std::vector<uint8_t> scanlines(const Tim& tim)
{
    unsigned w = tim.pixel_width(), h = tim.pixel_height();
    std::vector<uint8_t> out;
    for (unsigned y = 0; y < h; ++y) {
        out.push_back(0);
        if (tim.bpp == 4) {
            // PNG puts the left pixel in the high nibble, a TIM in the low one, so the pair is
            // swapped: pixels 1 and 2 are 0x21 in the TIM and 0x12 here. With an odd width the
            // last low nibble is 0.
            for (unsigned x = 0; x < w; x += 2)
                out.push_back(uint8_t(tim.pixel(x, y) << 4 | (x + 1 < w ? tim.pixel(x + 1, y) : 0)));
        } else if (tim.bpp == 8) {
            for (unsigned x = 0; x < w; ++x)
                out.push_back(uint8_t(tim.pixel(x, y)));
        } else if (tim.bpp == 16) {
            for (unsigned x = 0; x < w; ++x) {
                Rgba c = rgba_of(uint16_t(tim.pixel(x, y)));
                out.insert(out.end(), {c.r, c.g, c.b, c.a});
            }
        } else {
            for (unsigned x = 0; x < w; ++x) {
                uint32_t c = tim.pixel(x, y);
                out.insert(out.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
            }
        }
    }
    return out;
}

// Checks palette and row first, then appends the chunks in the order PNG demands: IHDR first, PLTE
// before tRNS, both before IDAT, IEND last. A failure after the signature is written leaves the
// chunks made so far in png.
PictureStatus write_png(const Tim& tim, unsigned clut_row, std::vector<uint8_t>& png)
{
    bool indexed = tim.bpp <= 8;
    if (indexed && !tim.has_clut)
        return fail(PictureError::no_palette, "");
    if (indexed && clut_row >= tim.clut_rows())
        return fail(PictureError::bad_clut_row, "row " + std::to_string(clut_row) + " of " +
                                                    std::to_string(tim.clut_rows()));
    png.assign(SIGNATURE, SIGNATURE + 8);
    std::vector<uint8_t> ihdr;
    put_be32(ihdr, tim.pixel_width());
    put_be32(ihdr, tim.pixel_height());
    // For an indexed image the depth is the bits in an index, 4 or 8. For RGB and RGBA it is the
    // bits in a channel, which is 8 even though a 16-bit TIM holds only five a channel.
    ihdr.push_back(uint8_t(indexed ? tim.bpp : 8));
    ihdr.push_back(indexed ? INDEXED : tim.bpp == 16 ? RGBA : RGB);
    ihdr.insert(ihdr.end(), {0, 0, 0});
    put_chunk(png, "IHDR", ihdr);
    if (indexed) {
        // Entries past the CLUT's width (a short CLUT) are opaque black.
        std::vector<uint8_t> plte, trns;
        std::vector<bool> stp;
        // The palette is written at the full 16 or 256 entries whatever the CLUT's width, so every
        // index the pixels can hold has an entry. CLUT entries beyond that number are not
        // exported.
        for (unsigned i = 0; i < palette_size(tim); ++i) {
            uint16_t colour = i < tim.clut_entries() ? tim.clut_colour(clut_row, i) : STP_BIT;
            Rgba c = rgba_of(colour);
            plte.insert(plte.end(), {c.r, c.g, c.b});
            trns.push_back(c.a);
            stp.push_back((colour & STP_BIT) != 0);
        }
        // PNG lets tRNS be shorter than the palette and takes the missing entries as opaque. If
        // entry 0 alone is transparent, the chunk shrinks to one byte; if none is, it is left out.
        while (!trns.empty() && trns.back() == 255)
            trns.pop_back();
        put_chunk(png, "PLTE", plte);
        if (!trns.empty())
            put_chunk(png, "tRNS", trns);
        put_chunk(png, STP_CHUNK, stp_chunk(tim, clut_row, stp));
    } else if (tim.bpp == 16) {
        std::vector<bool> stp;
        // One bit a pixel, row by row from the left. The import loop for 16-bit pictures numbers
        // its pixels the same way, and the two must stay in step.
        for (unsigned y = 0; y < tim.pixel_height(); ++y)
            for (unsigned x = 0; x < tim.pixel_width(); ++x)
                stp.push_back((tim.pixel(x, y) & STP_BIT) != 0);
        put_chunk(png, STP_CHUNK, stp_chunk(tim, 0, stp));
    }
    std::vector<uint8_t> lines = scanlines(tim);
    // The compressor takes its size as an int, so a longer buffer has to be refused before the
    // cast.
    if (lines.size() > size_t(INT_MAX))
        return fail(PictureError::out_of_memory, "the picture is too large for a PNG here");
    int compressed_size = 0;
    // The owner calls stb::release on leaving, which also covers a bad_alloc thrown while the data
    // is copied into the chunk below.
    std::unique_ptr<unsigned char, void (*)(void*)> compressed(
        stb::deflate(lines.data(), int(lines.size()), &compressed_size), stb::release);
    if (!compressed)
        return fail(PictureError::out_of_memory, "");
    put_chunk(png, "IDAT",
              std::vector<uint8_t>(compressed.get(), compressed.get() + compressed_size));
    put_chunk(png, "IEND", {});
    return {};
}

// ---- Reading

uint8_t paeth(int a, int b, int c)
{
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The indices of a non-interlaced indexed PNG, one a pixel.
PictureStatus read_indices(const Chunks& c, std::vector<uint8_t>& indices)
{
    if (c.depth != 1 && c.depth != 2 && c.depth != 4 && c.depth != 8)
        return fail(PictureError::bad_png, "an indexed PNG of depth " + std::to_string(c.depth));
    if (c.idat.size() > size_t(INT_MAX))
        return fail(PictureError::bad_png, "too much image data");
    // Rows are padded to whole bytes: five pixels at depth 4 are 20 bits, so 3 bytes. Each row
    // also has its filter byte in front, hence row + 1 wherever a line is located.
    size_t row = (size_t(c.width) * c.depth + 7) / 8;
    size_t expected = (row + 1) * c.height;
    if (expected > size_t(INT_MAX))
        return fail(PictureError::bad_png, "too large");
    // The buffer has exactly the size the header calls for. Data that inflates to more is reported
    // as an error by stb::inflate, and data that gives less is caught by the second check, so the
    // loop below reads only inflated bytes.
    std::vector<uint8_t> inflated(expected);
    int size = stb::inflate(reinterpret_cast<const char*>(c.idat.data()), int(c.idat.size()),
                            reinterpret_cast<char*>(inflated.data()), int(expected));
    if (size < 0)
        return fail(PictureError::bad_png, "its image data does not inflate to its " +
                                               std::to_string(expected) + " bytes");
    if (size_t(size) < expected)
        return fail(PictureError::bad_png, "its image data is short");
    uint8_t* bytes = inflated.data();
    // The first line has no line above it, and PNG defines the missing one as zeros.
    std::vector<uint8_t> previous(row, 0);
    indices.clear();
    for (uint32_t y = 0; y < c.height; ++y) {
        uint8_t filter = bytes[y * (row + 1)];
        uint8_t* line = bytes + y * (row + 1) + 1;
        for (size_t i = 0; i < row; ++i) {
            // Lines are restored in place, so line[i - 1] is already the final value, as the
            // filters require. The left neighbour is one byte away at every depth accepted here,
            // because pixels are never wider than a byte.
            int a = i > 0 ? line[i - 1] : 0, b = previous[i], d = i > 0 ? previous[i - 1] : 0;
            switch (filter) {
            case 0: break;
            case 1: line[i] = uint8_t(line[i] + a); break;
            case 2: line[i] = uint8_t(line[i] + b); break;
            // The sum is made as an int, so 200 and 100 average to 150; in eight bits the carry
            // would be lost.
            case 3: line[i] = uint8_t(line[i] + (a + b) / 2); break;
            case 4: line[i] = uint8_t(line[i] + paeth(a, b, d)); break;
            default: return fail(PictureError::bad_png, "filter " + std::to_string(filter));
            }
        }
        previous.assign(line, line + row);
        for (uint32_t x = 0; x < c.width; ++x) {
            size_t bit = size_t(x) * c.depth;
            // The leftmost pixel is in the highest bits. At depth 2, pixel 2 starts at bit 4 and
            // is shifted right by 8 - 2 - 4 = 2, then masked with 3.
            indices.push_back(uint8_t(line[bit / 8] >> (8 - c.depth - bit % 8) & ((1 << c.depth) - 1)));
        }
    }
    return {};
}

// The PNG's pixels as `channels` bytes each, by stb.
PictureStatus read_colours(const uint8_t* png, size_t size, int channels,
                           std::vector<uint8_t>& pixels)
{
    int w = 0, h = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> decoded(
        stb::load_png(png, int(size), &w, &h, channels), stb::release);
    if (!decoded)
        return fail(PictureError::bad_png, "");
    // The decoder's own width and height set the size. Callers index by the TIM's dimensions,
    // which import_png has compared with the IHDR chunk before it calls this.
    pixels.assign(decoded.get(), decoded.get() + size_t(w) * h * channels);
    return {};
}

// An indexed PNG's palette against the template's row: each entry as
// exported, or (new palette) written into the row.
PictureStatus take_palette(const Chunks& c, unsigned row, bool new_palette, PngImported& r)
{
    Tim& tim = r.tim;
    // The smallest of three limits: the PNG's palette, the CLUT's width and what the depth can
    // index. CLUT entries past it stay as they are.
    unsigned entries = std::min<unsigned>(unsigned(c.palette.size() / 3),
                                          std::min(tim.clut_entries(), palette_size(tim)));
    std::vector<bool> stp = stp_bits(c, tim.bpp, c.palette.size() / 3);
    for (unsigned i = 0; i < entries; ++i) {
        const uint8_t* rgb = &c.palette[3 * i];
        uint8_t alpha = i < c.alpha.size() ? c.alpha[i] : 255;
        uint16_t old = tim.clut_colour(row, i);
        uint8_t seen[4] = {rgb[0], rgb[1], rgb[2], alpha};
        // Without a usable STP chunk the entry keeps the bit it has in the template, so a PNG
        // saved by an editor that drops private chunks can still match.
        bool stp_bit = stp.empty() ? (old & STP_BIT) != 0 : bool(stp[i]);
        uint16_t colour = colour_of(key_of(seen), stp_bit);
        Rgba was = rgba_of(old);
        // The 8-bit values must match as exported, not merely pack to the same 15 bits: red 250
        // packs to 31 like 255, yet it counts as a change. The second test also catches a change
        // in the STP bit alone.
        bool same = was.r == rgb[0] && was.g == rgb[1] && was.b == rgb[2] && was.a == (alpha ? 255 : 0) &&
                    colour == old;
        if (same)
            continue;
        if (!new_palette)
            return fail(PictureError::palette_mismatch,
                        "entry " + std::to_string(i) + " is " + show_colour(seen, 4) +
                            ", the TIM's CLUT row " + std::to_string(row) + " holds " +
                            show_tim_colour(old) + " (--new-palette takes the PNG's)");
        tim.set_clut_colour(row, i, colour);
        r.palette_rewritten = true;
    }
    return {};
}

// A new palette row from the PNG's colours: the most used ones, each other
// colour given the nearest of them.
void make_palette(const std::vector<uint8_t>& pixels, unsigned row, PngImported& r,
                  std::map<uint32_t, unsigned>& index_of)
{
    Tim& tim = r.tim;
    std::map<uint32_t, size_t> uses;
    // Counts by key, so pixels that differ only in the low three bits of a channel are one colour,
    // and all transparent pixels are one too.
    for (size_t i = 0; i < pixels.size(); i += 4)
        ++uses[key_of(&pixels[i])];
    std::vector<std::pair<uint32_t, size_t>> order(uses.begin(), uses.end());
    // The map delivers its keys in ascending order and the sort is stable, so colours used equally
    // often keep that order and the same PNG gives the same palette each time.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    unsigned entries = std::min(tim.clut_entries(), palette_size(tim));
    // The number of distinct colours before any merging. It may exceed the row's entries;
    // colours_merged then tells how many were folded into others.
    r.colours = unsigned(order.size());
    std::vector<uint32_t> kept;
    for (size_t i = 0; i < order.size() && i < entries; ++i) {
        uint32_t key = order[i].first;
        // An entry that already has this colour keeps its STP bit.
        bool stp = false;
        for (unsigned e = 0; e < tim.clut_entries(); ++e)
            if (key_of(tim.clut_colour(row, e)) == key)
                stp = (tim.clut_colour(row, e) & STP_BIT) != 0;
        tim.set_clut_colour(row, unsigned(i), colour_of(key, stp));
        index_of[key] = unsigned(i);
        kept.push_back(key);
    }
    // Squared distance over the three five-bit channels, at most 3 * 31 * 31 = 2883. The 1 << 30
    // between transparent and opaque is far above that, so an opaque colour joins the transparent
    // entry only if no opaque one was kept.
    auto distance = [](uint32_t a, uint32_t b) {
        if ((a == TRANSPARENT_KEY) != (b == TRANSPARENT_KEY))
            return 1u << 30;
        unsigned d = 0;
        for (int shift = 0; shift < 15; shift += 5) {
            int x = int(a >> shift & 31) - int(b >> shift & 31);
            d += unsigned(x * x);
        }
        return d;
    };
    for (size_t i = entries; i < order.size(); ++i) {
        uint32_t key = order[i].first;
        size_t best = 0;
        // The strict comparison leaves ties with the earlier entry, which is the more used colour
        // or an equally used one.
        for (size_t k = 1; k < kept.size(); ++k)
            if (distance(key, kept[k]) < distance(key, kept[best]))
                best = k;
        index_of[key] = unsigned(best);
        ++r.colours_merged;
    }
    r.palette_rewritten = true;
}

// RGBA pixels into a 4/8-bit picture through its palette row.
PictureStatus map_colours(const std::vector<uint8_t>& pixels, unsigned row, bool new_palette,
                          PngImported& r)
{
    Tim& tim = r.tim;
    unsigned w = tim.pixel_width();
    unsigned entries = std::min(tim.clut_entries(), palette_size(tim));
    std::map<uint32_t, unsigned> index_of; // a key to the first entry with it
    if (new_palette) {
        make_palette(pixels, row, r, index_of);
    } else {
        // Goes from the last entry down, so that the lowest index overwrites the others when a
        // colour is repeated.
        for (unsigned e = entries; e-- > 0;)
            index_of[key_of(tim.clut_colour(row, e))] = e;
    }
    for (size_t i = 0; i < pixels.size() / 4; ++i) {
        unsigned x = unsigned(i % w), y = unsigned(i / w);
        uint32_t key = key_of(&pixels[4 * i]);
        // A pixel whose entry still has its colour keeps that entry, so that
        // repeated colours in the palette keep their indices.
        uint32_t old = tim.pixel(x, y);
        // The shortcut is off after make_palette, because the old index then points into a row
        // that has been rewritten and every pixel must be looked up again.
        if (!r.palette_rewritten && old < entries && key_of(tim.clut_colour(row, old)) == key)
            continue;
        auto found = index_of.find(key);
        if (found == index_of.end())
            return fail(PictureError::colour_not_in_palette,
                        show_pixel(x, y) + " is " + show_colour(&pixels[4 * i], 4) +
                            ", not in CLUT row " + std::to_string(row) +
                            " (--new-palette rewrites the row)");
        tim.set_pixel(x, y, found->second);
    }
    return {};
}

PictureStatus import_png(const uint8_t* png, size_t size, const PngImport& options, PngImported& r)
{
    Tim& tim = r.tim;
    Chunks c;
    PictureStatus status = read_chunks(png, size, c);
    if (!status.ok())
        return status;
    unsigned w = tim.pixel_width(), h = tim.pixel_height();
    // The pixel loops below use the TIM's width and height to index the PNG's data, so equal sizes
    // are a precondition for all of them.
    if (c.width != w || c.height != h)
        return fail(PictureError::size_mismatch, "the PNG is " + std::to_string(c.width) + " by " +
                                                     std::to_string(c.height) + ", the TIM " +
                                                     std::to_string(w) + " by " + std::to_string(h));
    if (size > size_t(INT_MAX))
        return fail(PictureError::bad_png, "too large");
    if (tim.bpp <= 8) {
        if (!tim.has_clut)
            return fail(PictureError::no_palette, "");
        unsigned row = options.clut_row;
        if (row >= tim.clut_rows())
            return fail(PictureError::bad_clut_row, "row " + std::to_string(row) + " of " +
                                                        std::to_string(tim.clut_rows()));
        // Indexed data is taken index for index. An interlaced indexed PNG goes through stb as
        // colours instead, because read_indices handles only rows in plain order, and its pixels
        // are then matched against the CLUT.
        if (c.colour_type == INDEXED && c.interlace == 0) {
            std::vector<uint8_t> indices;
            status = read_indices(c, indices);
            if (!status.ok())
                return status;
            // The limit is the TIM's depth, not the PNG's: an 8-bit PNG fits a 4-bit TIM as long
            // as no index passes 15. The whole picture is checked before the palette or a pixel is
            // changed.
            for (size_t i = 0; i < indices.size(); ++i)
                if (indices[i] >= palette_size(tim))
                    return fail(PictureError::colour_not_in_palette,
                                show_pixel(unsigned(i % w), unsigned(i / w)) + " has index " +
                                    std::to_string(indices[i]) + ", past the " +
                                    std::to_string(palette_size(tim)) + " of a " +
                                    std::to_string(tim.bpp) + "-bit TIM");
            status = take_palette(c, row, options.new_palette, r);
            if (!status.ok())
                return status;
            for (size_t i = 0; i < indices.size(); ++i)
                tim.set_pixel(unsigned(i % w), unsigned(i / w), indices[i]);
            return {};
        }
        std::vector<uint8_t> pixels;
        status = read_colours(png, size, 4, pixels);
        if (!status.ok())
            return status;
        return map_colours(pixels, row, options.new_palette, r);
    }
    std::vector<uint8_t> pixels;
    // A 16-bit TIM needs the alpha channel, since alpha 0 is what marks the transparent colour. A
    // 24-bit one has no transparency and takes three bytes a pixel.
    int channels = tim.bpp == 16 ? 4 : 3;
    status = read_colours(png, size, channels, pixels);
    if (!status.ok())
        return status;
    std::vector<bool> stp = stp_bits(c, 16, size_t(w) * h);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        unsigned x = unsigned(i % w), y = unsigned(i / w);
        const uint8_t* p = &pixels[i * channels];
        if (tim.bpp == 24) {
            tim.set_pixel(x, y, uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
            continue;
        }
        // The old pixel is read before set_pixel overwrites it: with no usable STP chunk, its bit
        // is the one to carry over.
        bool stp_bit = stp.empty() ? (tim.pixel(x, y) & STP_BIT) != 0 : bool(stp[i]);
        tim.set_pixel(x, y, colour_of(key_of(p), stp_bit));
    }
    return {};
}

} // namespace

PictureStatus tim_to_png(const Tim& tim, unsigned clut_row, std::vector<uint8_t>& png)
{
    try {
        return write_png(tim, clut_row, png);
    } catch (const std::bad_alloc&) {
        return fail(PictureError::out_of_memory);
    }
}

// Starts from a copy of the template, so flags, block positions and trailing bytes come through
// and only pixels and palette entries change. The copy is made inside the try because it
// allocates. On a failure the copy may already hold some changes, so callers look at the status
// first.
PngImported png_to_tim(const uint8_t* png, size_t size, const Tim& like, const PngImport& options)
{
    PngImported r;
    try {
        r.tim = like;
        r.status = import_png(png, size, options, r);
    } catch (const std::bad_alloc&) {
        r.status = fail(PictureError::out_of_memory);
    }
    return r;
}

} // namespace velpack
