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
    // A block of `first` bytes (none for 0), for output far smaller than a
    // step; it doubles as it grows, up to a step at a time.
    explicit OutputBuffer(size_t first);
    OutputBuffer(OutputBuffer&& other) noexcept;
    OutputBuffer& operator=(OutputBuffer&& other) noexcept;
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;
    ~OutputBuffer();

    // Grows the block when fewer than OUTPUT_ROOM bytes are free.
    void make_room()
    {
        if (pos + OUTPUT_ROOM > capacity)
            grow();
    }
    // Grows it until `bytes` more fit with OUTPUT_ROOM left over.
    void make_room_for(size_t bytes)
    {
        while (pos + bytes + OUTPUT_ROOM > capacity)
            grow();
    }
    void grow();
    // Hands the block over (the caller frees it with std::free).
    uint8_t* release();
};

} // namespace velpack
