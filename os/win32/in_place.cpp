// The Windows side of the in-place writes of os/files.h. A folder's entries
// cannot be flushed on their own there: NTFS journals them itself.
#include "os/files.h"

#include <algorithm>
#include <cerrno>

#include <windows.h>

#include "os/win32/handle.h"
#include "os/win32/utf16.h"

namespace os {

namespace {

HANDLE handle_of(intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

// Must directly follow the failed call, before another system call replaces the last error. It
// returns false so that callers can return its result.
bool failed()
{
    errno = errno_of(GetLastError());
    return false;
}

} // namespace

// Sharing reads alone makes this fail while another program has the file open for writing, and
// keeps later writers out until the object goes. take_alone relies on that.
std::unique_ptr<WritableFile> WritableFile::open(const std::string& path)
{
    if (kind_of(path) == PathKind::directory) {
        errno = EISDIR;
        return nullptr;
    }
    // OPEN_EXISTING: never created, never truncated.
    Handle file(CreateFileW(utf16::wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.is_open()) {
        failed();
        return nullptr;
    }
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        errno = EINVAL;
        return nullptr;
    }
    return std::unique_ptr<WritableFile>(new WritableFile(reinterpret_cast<intptr_t>(file.release())));
}

WritableFile::~WritableFile()
{
    CloseHandle(handle_of(handle_));
}

bool WritableFile::size(uint64_t& length) const
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle_of(handle_), &size))
        return failed();
    length = uint64_t(size.QuadPart);
    return true;
}

// Each piece carries its own position, so no file pointer is shared between calls. Offset
// 0xFFFFFFF0 with 0x20 bytes done is 0x100000010: Offset 0x10, OffsetHigh 1. A failure may leave
// the earlier pieces written.
bool WritableFile::write_at(uint64_t offset, const uint8_t* data, size_t length)
{
    for (size_t done = 0; done < length;) {
        DWORD piece = DWORD(std::min<size_t>(length - done, size_t(1) << 30)), wrote = 0;
        OVERLAPPED at = {};
        at.Offset = DWORD((offset + done) & 0xFFFFFFFFu);
        at.OffsetHigh = DWORD((offset + done) >> 32);
        if (!WriteFile(handle_of(handle_), data + done, piece, &wrote, &at))
            return failed();
        if (wrote == 0) {
            errno = EIO;
            return false;
        }
        done += wrote;
    }
    return true;
}

// Sets disk space aside without moving the end of the file, so size() still gives the old length
// afterwards.
bool WritableFile::reserve(uint64_t length)
{
    uint64_t now = 0;
    if (!size(now))
        return false;
    // Needed for more than speed: an allocation below the current length would cut the file.
    if (length <= now)
        return true;
    FILE_ALLOCATION_INFO info;
    info.AllocationSize.QuadPart = LONGLONG(length);
    if (SetFileInformationByHandle(handle_of(handle_), FileAllocationInfo, &info, sizeof info))
        return true;
    // Only a full disk is a failure; elsewhere the writes find out.
    DWORD error = GetLastError();
    return error != ERROR_DISK_FULL && error != ERROR_HANDLE_DISK_FULL ? true : failed();
}

// Cuts or extends the file to `length` without using the file pointer.
bool WritableFile::resize(uint64_t length)
{
    FILE_END_OF_FILE_INFO info;
    info.EndOfFile.QuadPart = LONGLONG(length);
    return SetFileInformationByHandle(handle_of(handle_), FileEndOfFileInfo, &info, sizeof info) != 0 ||
           failed();
}

bool WritableFile::sync()
{
    return FlushFileBuffers(handle_of(handle_)) != 0 || failed();
}

bool WritableFile::take_alone()
{
    return true; // opened sharing reads alone: no other run can write it
}

// CREATE_NEW refuses a path that exists with EEXIST and leaves that file alone. Once the file has
// been created, a failure of any later step removes it again, so no partial file is meant to
// remain.
bool write_new_durably(const std::string& path, const uint8_t* data, size_t length)
{
    std::wstring name = utf16::wide(path);
    Handle file(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.is_open())
        return failed();
    // The order matters: the flush needs the handle open, and a close that fails also counts as a
    // failed write.
    if (!write_all(file.get(), data, length) || !FlushFileBuffers(file.get()) || !file.close_checked()) {
        failed();
        int error = errno;
        // The file was opened without sharing, so its handle must be closed before the delete can
        // work. If close_checked already gave it up, this does nothing.
        file = Handle();
        DeleteFileW(name.c_str());
        errno = error;
        return false;
    }
    return true;
}

bool remove_durably(const std::string& path)
{
    return DeleteFileW(utf16::wide(path).c_str()) != 0 || failed();
}

} // namespace os
