// The few calls of stb_image / stb_image_write the picture library uses:
// zlib's deflate and inflate for the PNG chunks written and read here (stb's
// PNG writer writes neither indexed images nor tRNS nor private chunks), and
// its whole PNG decoder for RGB(A) images. Every block they return is freed
// with release().
#pragma once

namespace velpack {
namespace stb {

unsigned char* deflate(unsigned char* data, int size, int* out_size);
// Into `out`, at most `out_size` bytes (so that a zlib bomb costs no more):
// the bytes written, or -1 when the data is broken or inflates to more.
int inflate(const char* data, int size, char* out, int out_size);
// `channels` per pixel (3 or 4) whatever the PNG holds; null when it cannot be decoded.
unsigned char* load_png(const unsigned char* data, int size, int* width, int* height, int channels);
void release(void* block);

} // namespace stb
} // namespace velpack
