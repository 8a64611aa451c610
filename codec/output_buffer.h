// A growable output block: it keeps OUTPUT_ROOM bytes free before every step,
// which is more than any single step writes, so writes need no checks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velpack {

constexpr size_t OUTPUT_STEP = 0x100000;
constexpr size_t OUTPUT_ROOM = 2048;

// Owns its block; growing throws std::bad_alloc when memory runs out.
struct OutputBuffer {
    uint8_t* base = nullptr;
    size_t pos = 0;      // bytes written
    size_t capacity = 0; // bytes allocated

    // A block of OUTPUT_STEP bytes with nothing written.
    OutputBuffer();
    OutputBuffer(OutputBuffer&& other) noexcept;
    OutputBuffer& operator=(OutputBuffer&& other) noexcept;
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;
    ~OutputBuffer();

    // Grows the block by one step when fewer than OUTPUT_ROOM bytes are free.
    void make_room()
    {
        if (pos + OUTPUT_ROOM > capacity)
            grow();
    }
    void grow();
    // Hands the block over (the caller frees it with std::free).
    uint8_t* release();
};

} // namespace velpack
