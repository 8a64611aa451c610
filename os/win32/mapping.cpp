// Mapped reading on Windows. Windows keeps a mapped file from being cut
// short (another program's SetEndOfFile fails while the view exists), so a
// mapped file always holds its bytes.
#include "os/mapping.h"

#include <atomic>

#include <windows.h>

#include "os/win32/handle.h"
#include "os/win32/utf16.h"

namespace os {

namespace {
std::atomic<bool> mapping_in_use{false};
}

FileError map_file(const char* path, size_t length, MappedFile& mapped)
{
    mapped = MappedFile();
    if (length < MAP_AT_LEAST || mapping_in_use.load())
        return NO_FILE_ERROR;
    Handle file(CreateFileW(utf16::wide(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.is_open()) {
        // A directory does not open this way; the read tells it apart.
        DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED)
            return NO_FILE_ERROR;
        return FileError{"File open error", errno_of(error)};
    }
    LARGE_INTEGER size;
    if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.get(), &size))
        return NO_FILE_ERROR;
    if (uint64_t(size.QuadPart) != uint64_t(length))
        return FileError{"File read error", EIO};
    // The view keeps the file and the mapping open by itself.
    Handle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (mapping.get() == nullptr)
        mapping.release(); // a failed mapping is null, not INVALID_HANDLE_VALUE
    void* view =
        mapping.is_open() ? MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, length) : nullptr;
    mapping = Handle();
    bool closed = file.close_checked();
    if (view == nullptr)
        return NO_FILE_ERROR;
    mapping_in_use.store(true);
    mapped.data = static_cast<const uint8_t*>(view);
    mapped.length = length;
    if (!closed) {
        unmap_file(mapped);
        return failed_windows("File close error");
    }
    return NO_FILE_ERROR;
}

bool mapping_cut_short(const MappedFile&)
{
    return false;
}

void unmap_file(MappedFile& mapped)
{
    if (mapped.data == nullptr)
        return;
    UnmapViewOfFile(mapped.data);
    mapping_in_use.store(false);
    mapped = MappedFile();
}

} // namespace os
