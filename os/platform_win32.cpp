// The Windows side of os/platform.h: wide (UTF-16) calls throughout,
// UTF-8 in and out. Built with MinGW-w64.
#ifdef _WIN32

#include "os/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <shellapi.h>

#include "os/utf16_win32.h"

namespace platform {

namespace {

using utf16::narrow;
using utf16::wide;

// An access of 0 asks only for metadata, so a file that cannot be read can still be identified;
// full sharing lets this handle coexist with those of other programs. The caller closes the
// handle.
HANDLE open_for_identity(const std::string& path)
{
    // FILE_FLAG_BACKUP_SEMANTICS lets a directory be opened too.
    return CreateFileW(wide(path).c_str(), 0,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

} // namespace

std::vector<std::string> arguments(int argc, char** argv)
{
    int count = 0;
    // Splits the wide command line itself, so `count` and not argc bounds the loop below; null
    // means failure, and argv is then used as it came.
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    if (args == nullptr) {
        out.assign(argv + 1, argv + argc);
        return out;
    }
    for (int i = 1; i < count; ++i)
        out.push_back(narrow(args[i]));
    LocalFree(args);
    return out;
}

void use_utf8_output()
{
    SetConsoleOutputCP(CP_UTF8);
}

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

bool is_absolute(const std::string& path)
{
    if (!path.empty() && is_separator(path[0]))
        return true; // \dir on the current drive, or \\server\share
    return path.size() >= 2 && path[1] == ':'; // C:\dir, and C:dir (another drive's directory)
}

PathKind kind_of(const std::string& path)
{
    DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return PathKind::missing;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return PathKind::directory;
    return (attributes & FILE_ATTRIBUTE_DEVICE) ? PathKind::other : PathKind::regular;
}

bool is_link(const std::string& path)
{
    DWORD attributes = GetFileAttributesW(wide(path).c_str());
    // Junctions carry the reparse point attribute as well as symbolic links, so they count as
    // links here too.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool file_id(const std::string& path, FileId& id)
{
    HANDLE handle = open_for_identity(path);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (!ok)
        return false;
    id.device = info.dwVolumeSerialNumber;
    // Joins the two 32-bit halves: high 1 and low 2 give 0x100000002. The cast comes first, as
    // shifting a 32-bit value by 32 is undefined.
    id.file = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

FILE* open_to_read(const std::string& path)
{
    // Checked by path before opening, so that a directory gives EISDIR rather than whatever error
    // _wfopen would set for it.
    if (kind_of(path) == PathKind::directory) {
        errno = EISDIR;
        return nullptr;
    }
    return _wfopen(wide(path).c_str(), L"rb");
}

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

bool seek_to(FILE* file, uint64_t offset)
{
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
}

namespace {

// The errno nearest to a Windows error, for error_text.
int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    default: return EIO;
    }
}

bool failed(WriteFailure& failure, const char* step, int error, size_t written)
{
    failure.step = step;
    failure.error = error;
    failure.written = written;
    return false;
}

} // namespace

// Checks that the range lies inside the file, writes it piece by piece, then flushes. Sharing only
// reading means the open fails while another handle has the file open for writing, and no new
// writer can open it until this handle is closed.
bool write_in_place(const std::string& path, uint64_t offset, const uint8_t* data, size_t size,
                    WriteFailure& failure)
{
    // OPEN_EXISTING: never created, never truncated.
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return failed(failure, "File open error", errno_of(GetLastError()), 0);
    LARGE_INTEGER length;
    // The offset is tested before the subtraction, which would wrap otherwise. For length 100,
    // offset 90 and size 11, 10 < 11 holds, so the result is EINVAL and nothing is written.
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &length) ||
        offset > uint64_t(length.QuadPart) || uint64_t(length.QuadPart) - offset < size) {
        CloseHandle(file);
        return failed(failure, "File write error", EINVAL, 0);
    }
    for (size_t done = 0; done < size;) {
        // WriteFile takes a 32-bit count, so a piece is at most 1 GiB: 2.5 GiB is asked for as 1,
        // 1 and 0.5.
        DWORD piece = DWORD(std::min<size_t>(size - done, size_t(1) << 30)), wrote = 0;
        OVERLAPPED at = {};
        // The position travels in two 32-bit halves: 5 GiB is 0x140000000, so Offset is 0x40000000
        // and OffsetHigh is 1. Given this way, it needs no seek beforehand.
        at.Offset = DWORD((offset + done) & 0xFFFFFFFFu);
        at.OffsetHigh = DWORD((offset + done) >> 32);
        if (!WriteFile(file, data + done, piece, &wrote, &at) || wrote == 0) {
            // Read before CloseHandle, which may replace the last error.
            int error = errno_of(GetLastError());
            CloseHandle(file);
            return failed(failure, "File write error", error, done);
        }
        done += wrote;
    }
    if (!FlushFileBuffers(file)) {
        int error = errno_of(GetLastError());
        CloseHandle(file);
        return failed(failure, "File sync error", error, size);
    }
    if (!CloseHandle(file))
        return failed(failure, "File close error", errno_of(GetLastError()), size);
    return true;
}

FILE* binary_stdin()
{
    _setmode(_fileno(stdin), _O_BINARY);
    return stdin;
}

FILE* binary_stdout()
{
    _setmode(_fileno(stdout), _O_BINARY);
    return stdout;
}

void make_directories(const std::string& dir)
{
    std::string path = dir;
    // Makes each prefix that ends before a separator, parents first. For "C:\a\b" the cut at 2 is
    // the bare drive and is skipped; the cuts at 4 and 6 make "C:\a" and "C:\a\b". A directory
    // that exists already just makes the call fail, which is ignored.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && !is_separator(path[i]))
            continue;
        if (path[i - 1] == ':')
            continue; // "C:" is a drive, not a directory to make
        CreateDirectoryW(wide(path.substr(0, i)).c_str(), nullptr);
    }
}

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

bool is_terminal(FILE* stream)
{
    DWORD mode = 0;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    // GetConsoleMode succeeds only on a console handle, so a file or a pipe gives false; the mode
    // itself is not used.
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

unsigned terminal_width(FILE* stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info))
        return 0;
    // Both edges are inclusive, hence the 1: columns 0 to 119 give 120. The visible window is
    // measured, not the buffer, which may be wider.
    return unsigned(info.srWindow.Right - info.srWindow.Left + 1);
}

std::string error_text(int error)
{
    return std::strerror(error);
}

void hold_console_window()
{
    // Run from a console, the list holds the shell as well as velkit; a
    // window opened for velkit alone holds only velkit, and closes with it.
    DWORD processes[2];
    // The call returns the full count even when the array is too small, so two entries are enough
    // to tell one process from more; 0, a failure, also returns without waiting.
    if (GetConsoleProcessList(processes, 2) != 1)
        return;
    std::fputs("\nPress any key to close this window.", stderr);
    std::fflush(stderr);
    (void)_getch();
}

} // namespace platform

#endif // _WIN32
