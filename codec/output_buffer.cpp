/*
 * Owns one growable heap block, with pos as the write position, and passes it on by move or
 * release without copying the bytes.
 */
#include "codec/output_buffer.h"

#include <cstdlib>
#include <utility>

#include "codec/memory.h"

namespace velpack {

// Not zeroed: every byte is written before it is read, and zeroing a
// mebibyte would cost more than decoding a small file.
OutputBuffer::OutputBuffer()
    : base(static_cast<uint8_t*>(resize_block(nullptr, OUTPUT_STEP, 1))), capacity(OUTPUT_STEP)
{
}

OutputBuffer::OutputBuffer(size_t first)
    : base(first == 0 ? nullptr : static_cast<uint8_t*>(resize_block(nullptr, first, 1))),
      capacity(first)
{
}

OutputBuffer::OutputBuffer(OutputBuffer&& other) noexcept
    : base(other.base), pos(other.pos), capacity(other.capacity)
{
    other.base = nullptr;
    other.pos = other.capacity = 0;
}

// The old block goes to other, whose destructor frees it.
OutputBuffer& OutputBuffer::operator=(OutputBuffer&& other) noexcept
{
    std::swap(base, other.base);
    std::swap(pos, other.pos);
    std::swap(capacity, other.capacity);
    return *this;
}

OutputBuffer::~OutputBuffer()
{
    std::free(base);
}

void OutputBuffer::grow()
{
    // An empty buffer starts at twice OUTPUT_ROOM, a small one doubles, and from OUTPUT_STEP on
    // growth is linear.
    size_t step = capacity == 0 ? 2 * OUTPUT_ROOM : capacity < OUTPUT_STEP ? capacity : OUTPUT_STEP;
    size_t bigger = capacity + step;
    // A failed resize throws before either member changes, so the old contents stay owned.
    base = static_cast<uint8_t*>(resize_block(base, bigger, 1));
    capacity = bigger;
}

// The caller must free the block with std::free.
uint8_t* OutputBuffer::release()
{
    uint8_t* block = base;
    base = nullptr;
    pos = capacity = 0;
    return block;
}

} // namespace velpack
