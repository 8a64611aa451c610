// The Windows side of os/files.h: UTF-8 paths in, wide (UTF-16) calls out.
// Built with MinGW-w64.
#include "os/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "os/win32/handle.h"
#include "os/win32/utf16.h"

namespace os {

using utf16::narrow;
using utf16::wide;

// A directory is tested for first so that the caller sees EISDIR; the C runtime would report it as
// a permission error.
FILE* open_to_read(const std::string& path)
{
    if (kind_of(path) == PathKind::directory) {
        errno = EISDIR;
        return nullptr;
    }
    return _wfopen(wide(path).c_str(), L"rb");
}

// Returns false for a pipe, a console or a stream without a system handle, and then leaves
// `length` as it was. The stream's position does not move.
bool regular_length(FILE* file, uint64_t& length)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK)
        return false;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size))
        return false;
    length = uint64_t(size.QuadPart);
    return true;
}

// Asks the system first, which leaves the position alone. Otherwise it seeks to the end and back,
// so the stream then stands at its first byte. UINT64_MAX means the length could not be found.
uint64_t length_of_open(FILE* file)
{
    uint64_t length = 0;
    if (regular_length(file, length))
        return length;
    if (_fseeki64(file, 0, SEEK_END) != 0)
        return UINT64_MAX;
    long long end = _ftelli64(file);
    std::rewind(file);
    return end < 0 ? UINT64_MAX : uint64_t(end);
}

// An offset above INT64_MAX turns negative in the cast, and a seek to before the start fails.
bool seek_to(FILE* file, uint64_t offset)
{
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
}

std::unique_ptr<RandomAccessFile> RandomAccessFile::open(const std::string& path)
{
    if (kind_of(path) == PathKind::directory) {
        errno = EISDIR;
        return nullptr;
    }
    // Sharing all three ways lets other programs write, rename or delete the file while it is open
    // here, so read_at must expect it to shrink.
    Handle file(CreateFileW(wide(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.is_open()) {
        errno = errno_of(GetLastError());
        return nullptr;
    }
    LARGE_INTEGER size;
    // A pipe or a console has neither a length nor positions to read at.
    if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.get(), &size)) {
        errno = EINVAL;
        return nullptr;
    }
    // release() passes the handle on to the new object, whose destructor closes it; `file` then
    // has nothing left to close.
    return std::unique_ptr<RandomAccessFile>(
        new RandomAccessFile(reinterpret_cast<intptr_t>(file.release()), uint64_t(size.QuadPart)));
}

RandomAccessFile::~RandomAccessFile()
{
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// Fills all of `out` or fails; a failure may leave the first part written. Each ReadFile call
// carries its own offset, so the result does not depend on where an earlier read ended.
bool RandomAccessFile::read_at(uint64_t offset, uint8_t* out, size_t length) const
{
    while (length > 0) {
        // ReadFile counts in 32 bits, so a request goes out in pieces of at most 1 GiB: 2.5 GiB
        // takes at least three calls.
        DWORD piece = DWORD(std::min<size_t>(length, size_t(1) << 30)), got = 0;
        OVERLAPPED at = {};
        // The offset travels as two 32-bit halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
        at.Offset = DWORD(offset & 0xFFFFFFFFu);
        at.OffsetHigh = DWORD(offset >> 32);
        if (!ReadFile(reinterpret_cast<HANDLE>(handle_), out, piece, &got, &at)) {
            errno = errno_of(GetLastError());
            return false;
        }
        if (got == 0) {
            errno = EIO; // the file is shorter than it was
            return false;
        }
        out += got;
        offset += got;
        length -= got;
    }
    return true;
}

// Every failure to get the attributes counts as missing, a refused access included. A link is
// judged by its own attributes, so a file link whose target is gone is still regular.
PathKind kind_of(const std::string& path)
{
    DWORD attributes = GetFileAttributesW(wide(path).c_str());
    // Must come before the bit tests: the invalid value has all its bits set and would pass for a
    // directory.
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return PathKind::missing;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return PathKind::directory;
    return (attributes & FILE_ATTRIBUTE_DEVICE) ? PathKind::other : PathKind::regular;
}

// True for each kind of reparse point, junctions as well as symbolic links.
bool is_link(const std::string& path)
{
    DWORD attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool name_taken(const std::string& path)
{
    // A link's own attributes: GetFileAttributesW does not follow it.
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Two paths name the same file when both parts of the id agree. The open follows links, so a link
// and its target get the same id. `id` is untouched on failure.
bool file_id(const std::string& path, FileId& id)
{
    // FILE_FLAG_BACKUP_SEMANTICS lets a directory be opened too.
    Handle handle(CreateFileW(wide(path).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!handle.is_open() || !GetFileInformationByHandle(handle.get(), &info))
        return false;
    id.device = info.dwVolumeSerialNumber;
    id.file = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

char shown_separator()
{
    return '\\';
}

bool is_absolute(const std::string& path)
{
    if (!path.empty() && is_separator(path[0]))
        return true; // \dir on the current drive, or \\server\share
    return path.size() >= 2 && path[1] == ':'; // C:\dir, and C:dir (another drive's directory)
}

// Makes each directory above the last name: "a\b\c.txt" makes "a", then "a/b". The string is cut
// at each separator in turn, so it must be writable, and its backslashes come back as '/'.
void make_parent_dirs(char* path)
{
    for (char* p = path; *p != '\0'; ++p) {
        if (*p != '/' && *p != '\\')
            continue;
        *p = '\0';
        CreateDirectoryW(wide(path).c_str(), nullptr); // failures show up as "File create error"
        *p = '/';
    }
}

// Unlike make_parent_dirs, makes the last name too. "C:\a\b" skips "C:", then makes "C:\a" and
// "C:\a\b". Results are ignored, since directories that already exist fail here as a matter of
// course.
void make_directories(const std::string& dir)
{
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i < dir.size() && !is_separator(dir[i]))
            continue;
        if (dir[i - 1] == ':')
            continue; // "C:" is a drive, not a directory to make
        CreateDirectoryW(wide(dir.substr(0, i)).c_str(), nullptr);
    }
}

// Gives bare names, without `dir`, sorted by their UTF-8 bytes whatever order the file system
// uses. `names` keeps its old contents if the search cannot start.
bool list_directory(const std::string& dir, std::vector<std::string>& names)
{
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(wide(dir + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        errno = ENOENT;
        return false;
    }
    names.clear();
    do {
        std::string name = narrow(entry.cFileName);
        if (name != "." && name != "..")
            names.push_back(name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return true;
}

// Expands * and ? in the last part of the path only. "src\*.txt" has `start` 4 and `dir` "src\",
// so a match reads "src\a.txt". An argument without wildcards comes back as it is, whether or not
// it exists.
bool matching_files(const std::string& argument, std::vector<std::string>& names)
{
    // The colon counts as an end of the directory part, so "C:*.txt" keeps "C:" before each match.
    size_t last = argument.find_last_of("/\\:");
    size_t start = last == std::string::npos ? 0 : last + 1;
    names.clear();
    if (argument.find_first_of("*?", start) == std::string::npos) {
        names.push_back(argument);
        return true;
    }
    std::string dir = argument.substr(0, start); // as typed, its separator included
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(wide(argument).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    do {
        std::string name = narrow(entry.cFileName);
        if (name != "." && name != "..")
            names.push_back(dir + name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return !names.empty();
}

std::string error_text(int error)
{
    return std::strerror(error);
}

} // namespace os
