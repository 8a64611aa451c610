// Windows' own small owners and the errno values the programs show.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <windows.h>

#include "os/files.h"

namespace os {

// An open handle that is closed when its owner goes.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept
    {
        if (this != &other) {
            reset();
            handle_ = other.release();
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    HANDLE get() const { return handle_; }
    bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }

    HANDLE release()
    {
        HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle;
    }

    // Closes it now, for a caller that must know whether closing failed.
    bool close_checked() { return !is_open() || CloseHandle(release()) != 0; }

private:
    void reset()
    {
        if (is_open())
            CloseHandle(release());
    }

    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Writes all `length` bytes, in pieces below the system's limit for one
// call; false with the last error set.
bool write_all(HANDLE file, const uint8_t* data, size_t length);

// The errno value closest to a Windows error, for the reason shown beside
// a fixed message.
inline int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return EIO;
    }
}

// The step that failed, with the system's last error as its reason.
inline FileError failed_windows(const char* message)
{
    return FileError{message, errno_of(GetLastError())};
}

} // namespace os
