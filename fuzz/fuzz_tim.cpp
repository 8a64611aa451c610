// Arbitrary bytes as a TIM: reading gives an error or a picture that writes
// back to the same bytes (embedded: those up to its image block's end), and
// whose PNG imports back into it unchanged.
// Bytes that start as a PNG are imported into templates of each depth,
// 12 by 3 pixels. Never a read outside the bytes, a hang or a crash.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "picture/velpack_picture.h"
#include "fuzz_check.h"

using namespace velpack;


namespace {

const uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A 12 by 3 template of `bpp` bits, a CLUT of two rows for 4 and 8 bits.
Tim make_template(unsigned bpp)
{
    Tim t;
    t.bpp = bpp;
    t.flags = bpp == 4 ? 0 : bpp == 8 ? 1 : bpp == 16 ? 2 : 3;
    t.image.width = uint16_t(12 * bpp / 16);
    t.image.height = 3;
    t.image.data.assign(size_t(t.image.width) * 3 * 2, 0x21);
    t.image.length = uint32_t(12 + t.image.data.size());
    if (bpp <= 8) {
        t.has_clut = true;
        t.flags |= TIM_HAS_CLUT;
        t.clut.width = uint16_t(1u << bpp);
        t.clut.height = 2;
        t.clut.data.resize(size_t(t.clut.width) * 2 * 2);
        for (size_t i = 0; i < t.clut.data.size(); ++i)
            t.clut.data[i] = uint8_t(i * 37 + 5);
        t.clut.length = uint32_t(12 + t.clut.data.size());
    }
    return t;
}

void import_png(const std::vector<uint8_t>& png)
{
    for (unsigned bpp : {4u, 8u, 16u, 24u}) {
        Tim like = make_template(bpp);
        for (bool new_palette : {false, true}) {
            PngImport options;
            options.new_palette = new_palette;
            options.clut_row = 1;
            PngImported back = png_to_tim(png.data(), png.size(), like, options);
            if (!back.status.ok())
                continue;
            // Only the pixels and the palette's row change.
            FUZZ_CHECK(back.tim.image.data.size() == like.image.data.size());
            FUZZ_CHECK(back.tim.clut.data.size() == like.clut.data.size());
            FUZZ_CHECK(new_palette || back.tim.clut.data == like.clut.data);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact copy, so that the sanitizer sees any read past its end.
    std::vector<uint8_t> bytes(data, data + size);
    if (size >= 8 && std::equal(PNG_SIGNATURE, PNG_SIGNATURE + 8, data)) {
        import_png(bytes);
        return 0;
    }
    TimRead r = read_tim(bytes.data(), bytes.size());
    if (!r.status.ok())
        return 0;
    FUZZ_CHECK(write_tim(r.tim) == bytes);
    // Embedded, the same TIM without the bytes after its image block.
    TimRead embedded = read_tim(bytes.data(), bytes.size(), true);
    FUZZ_CHECK(embedded.status.ok());
    FUZZ_CHECK(write_tim(embedded.tim) ==
               std::vector<uint8_t>(bytes.begin(), bytes.end() - ptrdiff_t(r.tim.trailing.size())));
    // PNGs stay small enough for each run to be quick.
    if (uint64_t(r.tim.pixel_width()) * r.tim.pixel_height() > (1u << 16))
        return 0;
    unsigned rows = r.tim.bpp <= 8 ? r.tim.clut_rows() : 1;
    for (unsigned row = 0; row < rows && row < 4; ++row) {
        std::vector<uint8_t> png;
        PictureStatus status = tim_to_png(r.tim, row, png);
        FUZZ_CHECK(status.ok());
        PngImport options;
        options.clut_row = row;
        PngImported back = png_to_tim(png.data(), png.size(), r.tim, options);
        FUZZ_CHECK(back.status.ok());
        FUZZ_CHECK(write_tim(back.tim) == bytes);
    }
    return 0;
}
