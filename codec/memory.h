// Memory for the codec. An allocation that fails throws std::bad_alloc,
// which the public functions turn into Error::out_of_memory; the blocks free
// themselves, so nothing leaks on the way out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <new>
#include <utility>

namespace velpack {

// Resizes `block` (null for a new one) to count × size bytes; the added
// part is not zeroed.
inline void* resize_block(void* block, size_t count, size_t size)
{
    if (size != 0 && count > SIZE_MAX / size)
        throw std::bad_alloc();
    size_t bytes = count * size;
    void* moved = std::realloc(block, bytes == 0 ? 1 : bytes);
    if (moved == nullptr)
        throw std::bad_alloc();
    return moved;
}

// An owned array of T from malloc, not zeroed unless asked.
template <typename T>
class Block {
public:
    Block() = default;
    explicit Block(size_t count, bool zeroed = false)
        : data_(static_cast<T*>(resize_block(nullptr, count, sizeof(T))))
    {
        static_assert(std::is_trivially_copyable<T>::value, "a block holds plain data");
        if (zeroed)
            std::memset(static_cast<void*>(data_), 0, count * sizeof(T));
    }
    Block(Block&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
    Block& operator=(Block&& other) noexcept
    {
        std::swap(data_, other.data_);
        return *this;
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() { std::free(data_); }

    T* get() const { return data_; }
    T* operator->() const { return data_; }
    T& operator*() const { return *data_; }
    T& operator[](size_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
};

} // namespace velpack
