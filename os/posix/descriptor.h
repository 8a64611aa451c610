// An open file descriptor that is closed when its owner goes, so that no
// road through a function leaves one open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include <unistd.h>

namespace os {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }

    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Closes it now, for a caller that must know whether closing failed
    // (the last buffered bytes of a file may only fail to reach it then).
    bool close_checked() { return fd_ < 0 || ::close(release()) == 0; }

private:
    void reset()
    {
        if (fd_ >= 0)
            ::close(release());
    }

    int fd_ = -1;
};

// Writes all `length` bytes, in pieces below every system's limit for one
// call, going on after an interrupted call; false with errno set.
bool write_all(int fd, const uint8_t* data, size_t length);

} // namespace os
