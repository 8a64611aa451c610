// The whole save and the write at an offset on Windows. The safe save
// follows the same rules as on POSIX: a target that may not be opened for
// writing (read-only, locked by another program) is refused untouched;
// otherwise the new contents go to a temporary file beside the target,
// which replaces it in one move once complete; a file with more than one
// hard link is written in place, its space reserved first.
#include "os/save.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <windows.h>

#include "os/win32/handle.h"
#include "os/win32/temp_file.h"
#include "os/win32/utf16.h"

namespace os {

namespace {

// Writes straight into a target that is not a disk file (NUL, a device),
// through the handle that opened it.
FileError write_directly(Handle file, const uint8_t* data, size_t length)
{
    FileError result = write_all(file.get(), data, length) ? NO_FILE_ERROR
                                                          : failed_windows("File write error");
    if (!file.close_checked() && result.message == nullptr)
        result = failed_windows("File close error");
    return result;
}

// Writes over the open target from its first byte, once the file has been
// made long enough to hold the new contents, so that a full disk fails
// before any byte of it has changed.
FileError overwrite(Handle file, const uint8_t* data, size_t length)
{
    LARGE_INTEGER size, start, end;
    start.QuadPart = 0;
    end.QuadPart = LONGLONG(length);
    FileError result = NO_FILE_ERROR;
    if (!GetFileSizeEx(file.get(), &size)) {
        result = failed_windows("File write error");
    } else if (end.QuadPart > size.QuadPart &&
               (!SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get()))) {
        result = failed_windows("File write error");
        SetFilePointerEx(file.get(), size, nullptr, FILE_BEGIN);
        SetEndOfFile(file.get()); // a reservation that failed part way may have grown it
    } else if (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) ||
               !write_all(file.get(), data, length) ||
               !SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get())) {
        result = failed_windows("File write error");
    }
    if (!file.close_checked() && result.message == nullptr)
        result = failed_windows("File close error");
    return result;
}

// Writes the temporary file in full and moves it over `target`.
FileError replace_through_temp(const std::wstring& target, DWORD attributes, const uint8_t* data,
                               size_t length)
{
    TempFile temp;
    if (!temp.create(directory_of(target)))
        return failed_windows("File create error");
    if (!write_all(temp.handle(), data, length))
        return failed_windows("File write error");
    return temp.commit(target, attributes);
}

} // namespace

FileError write_file_safely(const char* path, const uint8_t* data, size_t length)
{
    size_t path_length = std::strlen(path);
    if (path_length == 0 || path[path_length - 1] == '/' || path[path_length - 1] == '\\') {
        errno = EISDIR;
        return failed_step("File create error");
    }
    std::wstring target = resolve_target(utf16::wide(path));
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;
        return failed_step("File create error");
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return replace_through_temp(target, attributes, data, length);
        // Not a file the system can describe (a device such as NUL): open
        // it as a plain create would.
    }
    // A read-only file refuses a plain write on Windows whoever asks (Wine,
    // run as root on POSIX, would let the open through).
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        errno = EACCES;
        return failed_step("File create error");
    }
    // Open the target as a plain write would: a file that another program
    // holds open without sharing fails here untouched.
    Handle file(CreateFileW(target.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.is_open())
        return failed_windows("File create error");
    if (GetFileType(file.get()) != FILE_TYPE_DISK)
        return write_directly(std::move(file), data, length);
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(file.get(), &info) && info.nNumberOfLinks > 1)
        return overwrite(std::move(file), data, length);
    file = Handle();
    return replace_through_temp(target, attributes, data, length);
}

bool write_in_place(const std::string& path, uint64_t offset, const uint8_t* data, size_t size,
                    WriteFailure& failure)
{
    // OPEN_EXISTING: never created, never truncated.
    Handle file(CreateFileW(utf16::wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.is_open())
        return failure.set("File open error", errno_of(GetLastError()), 0);
    LARGE_INTEGER length;
    if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.get(), &length) ||
        offset > uint64_t(length.QuadPart) || uint64_t(length.QuadPart) - offset < size)
        return failure.set("File write error", EINVAL, 0);
    for (size_t done = 0; done < size;) {
        DWORD piece = DWORD(std::min<size_t>(size - done, size_t(1) << 30)), wrote = 0;
        OVERLAPPED at = {};
        at.Offset = DWORD((offset + done) & 0xFFFFFFFFu);
        at.OffsetHigh = DWORD((offset + done) >> 32);
        if (!WriteFile(file.get(), data + done, piece, &wrote, &at) || wrote == 0)
            return failure.set("File write error", errno_of(GetLastError()), done);
        done += wrote;
    }
    if (!FlushFileBuffers(file.get()))
        return failure.set("File sync error", errno_of(GetLastError()), size);
    if (!file.close_checked())
        return failure.set("File close error", errno_of(GetLastError()), size);
    return true;
}

} // namespace os
