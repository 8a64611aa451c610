// stb_image and stb_image_write (Debian's libstb-dev, public domain / MIT),
// compiled here once, PNG only and on memory only. png.cpp reaches them
// through stb.h.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb_image.h>
#include <stb_image_write.h>

#include "picture/stb.h"

namespace velpack {
namespace stb {

unsigned char* deflate(unsigned char* data, int size, int* out_size)
{
    // The level stb's own PNG writer uses.
    return stbi_zlib_compress(data, size, out_size, 8);
}

int inflate(const char* data, int size, char* out, int out_size)
{
    return stbi_zlib_decode_buffer(out, out_size, data, size);
}

unsigned char* load_png(const unsigned char* data, int size, int* width, int* height, int channels)
{
    int in_file = 0;
    return stbi_load_from_memory(data, size, width, height, &in_file, channels);
}

void release(void* block)
{
    STBI_FREE(block);
}

} // namespace stb
} // namespace velpack
