// A growable output block: it keeps OUTPUT_ROOM bytes free before every step,
// which is more than any single step writes, so writes need no checks.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t OUTPUT_STEP = 0x100000;
constexpr size_t OUTPUT_ROOM = 2048;

struct OutputBuffer {
    uint8_t* base;
    size_t pos;      // bytes written
    size_t capacity; // bytes allocated
};

// A block of OUTPUT_STEP bytes with nothing written; freed by output_free.
OutputBuffer output_open();
void output_free(OutputBuffer& out);
void output_grow(OutputBuffer& out);

// Grows the block by one step when fewer than OUTPUT_ROOM bytes are free.
inline void output_make_room(OutputBuffer& out)
{
    if (out.pos + OUTPUT_ROOM > out.capacity)
        output_grow(out);
}
