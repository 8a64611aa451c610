#include "codec/output_buffer.h"

#include <cstdlib>

#include "shell/files.h"

OutputBuffer output_open()
{
    OutputBuffer out;
    // Not zeroed: every byte is written before it is read, and zeroing a
    // mebibyte would cost more than decoding a small file.
    out.base = static_cast<uint8_t*>(must_realloc(nullptr, OUTPUT_STEP, 1));
    out.pos = 0;
    out.capacity = OUTPUT_STEP;
    return out;
}

void output_free(OutputBuffer& out)
{
    std::free(out.base);
    out.base = nullptr;
    out.pos = 0;
    out.capacity = 0;
}

void output_grow(OutputBuffer& out)
{
    out.capacity += OUTPUT_STEP;
    out.base = static_cast<uint8_t*>(must_realloc(out.base, out.capacity, 1));
}
