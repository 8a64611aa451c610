// Arbitrary bytes as a TIM: reading gives an error or a picture that writes
// back to the same bytes, and whose PNG imports back into it unchanged;
// never a read outside the bytes, a hang or a crash.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "picture/velpack_picture.h"

using namespace velpack;

#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact copy, so that the sanitizer sees any read past its end.
    std::vector<uint8_t> bytes(data, data + size);
    TimRead r = read_tim(bytes.data(), bytes.size());
    if (!r.status.ok())
        return 0;
    FUZZ_CHECK(write_tim(r.tim) == bytes);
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
