// The file layer on Windows: UTF-8 paths in, wide (UTF-16) calls out. The
// safe save follows the same rules as on POSIX: a target that may not be
// opened for writing (read-only, locked by another program) is refused
// untouched; otherwise the new contents go to a temporary file beside the
// target, which replaces it in one move once complete; a file with more than
// one hard link is written in place, its space reserved first.
#include "os/files.h"
#include "os/files_system.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include "os/utf16_win32.h"

// The C runtime expands wildcard patterns in the arguments, as a POSIX
// shell would, before main sees them.
extern "C" {
int _dowildcard = -1;
}

// The runtime's own parser of the wide command line (msvcrt); its last
// argument is the runtime's start-up record, of which only the first field
// exists.
struct RuntimeStartup {
    int new_mode;
};
extern "C" int __wgetmainargs(int* count, wchar_t*** args, wchar_t*** environment, int wildcards,
                              RuntimeStartup* startup);

namespace {

using utf16::narrow;
using utf16::wide;

// The errno value closest to a Windows error, for the reason shown beside
// a fixed message.
int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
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

FileError failed(const char* message)
{
    return FileError{message, errno};
}

FileError failed_windows(const char* message)
{
    return FileError{message, errno_of(GetLastError())};
}

constexpr FileError SAVED{nullptr, 0};

} // namespace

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

std::vector<std::string> program_arguments(int argc, char** argv)
{
    // The runtime's wide arguments, expanded like the narrow ones; taken
    // again because argv holds them in the code page, which cannot hold
    // every name.
    int count = 0;
    wchar_t** args = nullptr;
    wchar_t** environment = nullptr;
    RuntimeStartup startup{0};
    std::vector<std::string> out;
    if (__wgetmainargs(&count, &args, &environment, _dowildcard, &startup) != 0 || args == nullptr) {
        out.assign(argv, argv + argc);
        return out;
    }
    for (int i = 0; i < count; ++i)
        out.push_back(narrow(args[i]));
    return out;
}

namespace {

UINT code_page_before = 0;

void restore_code_page()
{
    SetConsoleOutputCP(code_page_before);
}

} // namespace

void prepare_standard_output()
{
    _setmode(_fileno(stdout), _O_BINARY);
    code_page_before = GetConsoleOutputCP();
    if (code_page_before != 0 && code_page_before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        std::atexit(restore_code_page);
}

// ---- Reading

FILE* open_file_to_read(const char* path)
{
    FILE* file = _wfopen(wide(path).c_str(), L"rb");
    if (file == nullptr)
        return nullptr;
    struct _stat64 info;
    if (_fstat64(_fileno(file), &info) == 0 && (info.st_mode & _S_IFDIR)) {
        std::fclose(file);
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

uint64_t length_of_open(FILE* file)
{
    struct _stat64 info;
    if (_fstat64(_fileno(file), &info) == 0 && (info.st_mode & _S_IFREG))
        return uint64_t(info.st_size);
    if (_fseeki64(file, 0, SEEK_END) != 0)
        return UINT64_MAX;
    long long end = _ftelli64(file);
    std::rewind(file);
    return end < 0 ? UINT64_MAX : uint64_t(end);
}

// ---- Reading by mapping. Windows keeps a mapped file from being cut short
// (another program's SetEndOfFile fails while the view exists), so a mapped
// file always holds its bytes.

namespace {
std::atomic<bool> mapping_in_use{false};
}

static constexpr FileError MAPPED_OR_NOT{nullptr, 0};

FileError map_file(const char* path, size_t length, MappedFile& mapped)
{
    mapped = MappedFile();
    if (length < MAP_AT_LEAST || mapping_in_use.load())
        return MAPPED_OR_NOT;
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // A directory does not open this way; the read tells it apart.
        DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED)
            return MAPPED_OR_NOT;
        return FileError{"File open error", errno_of(error)};
    }
    LARGE_INTEGER size;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
        CloseHandle(file);
        return MAPPED_OR_NOT;
    }
    if (uint64_t(size.QuadPart) != uint64_t(length)) {
        CloseHandle(file);
        return FileError{"File read error", EIO};
    }
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    void* view = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, length) : nullptr;
    // The view keeps the file and the mapping open by itself.
    if (mapping != nullptr)
        CloseHandle(mapping);
    bool closed = CloseHandle(file) != 0;
    if (view == nullptr)
        return MAPPED_OR_NOT;
    mapping_in_use.store(true);
    mapped.data = static_cast<const uint8_t*>(view);
    mapped.length = length;
    if (!closed) {
        unmap_file(mapped);
        return failed_windows("File close error");
    }
    return MAPPED_OR_NOT;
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

// ---- Temporary files removed when the run is stopped (Ctrl+C, Ctrl+Break,
// the console closed): each file being written has a slot with its path,
// filled before it is created and emptied once it is moved into place.

namespace {

constexpr int TEMP_SLOTS = 256;
constexpr int SLOT_FREE = 0;
constexpr int SLOT_CLAIMED = 1;
constexpr int SLOT_IN_USE = 2;
constexpr size_t TEMP_PATH_SIZE = 1024;

struct TempSlot {
    std::atomic<int> state{SLOT_FREE};
    wchar_t path[TEMP_PATH_SIZE];
};

TempSlot temp_slots[TEMP_SLOTS];

BOOL WINAPI on_stop(DWORD)
{
    for (TempSlot& slot : temp_slots)
        if (slot.state.load() == SLOT_IN_USE)
            DeleteFileW(slot.path);
    return FALSE; // the default handler then ends the process
}

void install_stop_handler()
{
    static const bool installed = SetConsoleCtrlHandler(on_stop, TRUE) != 0;
    (void)installed;
}

TempSlot* claim_temp_slot(const std::wstring& path)
{
    if (path.size() >= TEMP_PATH_SIZE)
        return nullptr;
    for (TempSlot& slot : temp_slots) {
        int expected = SLOT_FREE;
        if (slot.state.compare_exchange_strong(expected, SLOT_CLAIMED)) {
            std::memcpy(slot.path, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
            slot.state.store(SLOT_IN_USE);
            return &slot;
        }
    }
    return nullptr;
}

void release_temp_slot(TempSlot* slot)
{
    if (slot != nullptr)
        slot->state.store(SLOT_FREE);
}

} // namespace

// ---- Writing

static bool write_all(HANDLE file, const uint8_t* data, size_t length)
{
    constexpr size_t CHUNK = size_t(1) << 30;
    while (length > 0) {
        DWORD done = 0;
        DWORD ask = DWORD(length < CHUNK ? length : CHUNK);
        if (!WriteFile(file, data, ask, &done, nullptr) || done == 0)
            return false;
        data += done;
        length -= done;
    }
    return true;
}

// Writes straight into a target that is not a disk file (NUL, a device),
// through the handle that opened it.
static FileError write_directly(HANDLE file, const uint8_t* data, size_t length)
{
    FileError result = write_all(file, data, length) ? SAVED : failed_windows("File write error");
    if (!CloseHandle(file) && result.message == nullptr)
        result = failed_windows("File close error");
    return result;
}

// Writes over the open target from its first byte, once the file has been
// made long enough to hold the new contents, so that a full disk fails
// before any byte of it has changed.
static FileError write_in_place(HANDLE file, const uint8_t* data, size_t length)
{
    LARGE_INTEGER size, start, end;
    start.QuadPart = 0;
    end.QuadPart = LONGLONG(length);
    FileError result = SAVED;
    if (!GetFileSizeEx(file, &size)) {
        result = failed_windows("File write error");
    } else if (end.QuadPart > size.QuadPart &&
               (!SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file))) {
        result = failed_windows("File write error");
        SetFilePointerEx(file, size, nullptr, FILE_BEGIN);
        SetEndOfFile(file); // a reservation that failed part way may have grown it
    } else if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) ||
               !write_all(file, data, length) ||
               !SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
        result = failed_windows("File write error");
    }
    if (!CloseHandle(file) && result.message == nullptr)
        result = failed_windows("File close error");
    return result;
}

static std::wstring directory_of(const std::wstring& path)
{
    size_t slash = path.find_last_of(L"/\\");
    if (slash == std::wstring::npos)
        return L".";
    if (slash == 0 || (slash == 2 && path[1] == L':'))
        return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

// The file that a write to `path` really replaces: a symbolic link is
// followed to its final target, so the link itself survives.
static std::wstring resolve_target(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return path;
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return path;
    wchar_t final_path[32768];
    DWORD got = GetFinalPathNameByHandleW(file, final_path, 32768, FILE_NAME_NORMALIZED);
    CloseHandle(file);
    return got > 0 && got < 32768 ? std::wstring(final_path, got) : path;
}

// A new temporary file in `directory`; INVALID_HANDLE_VALUE with the last
// error set when none can be made.
static HANDLE create_temp(const std::wstring& directory, std::wstring& temp_path, TempSlot*& slot)
{
    install_stop_handler();
    static std::atomic<unsigned> counter{0};
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        unsigned long long mix = (unsigned long long)GetCurrentProcessId() * 0x9E3779B97F4A7C15ull ^
                                 GetTickCount64() ^ (unsigned long long)counter.fetch_add(1) * 0xBF58476D1CE4E5B9ull;
        wchar_t name[16];
        const wchar_t* digits = L"abcdefghijklmnopqrstuvwxyz0123456789";
        std::wcscpy(name, L".velpack-");
        for (int i = 0; i < 6; ++i) {
            name[9 + i] = digits[mix % 36];
            mix /= 36;
        }
        name[15] = L'\0';
        temp_path = directory + L"\\" + name;
        slot = claim_temp_slot(temp_path);
        HANDLE file = CreateFileW(temp_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            return file;
        DWORD error = GetLastError();
        release_temp_slot(slot);
        slot = nullptr;
        SetLastError(error);
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            return INVALID_HANDLE_VALUE;
    }
    return INVALID_HANDLE_VALUE;
}

// Closes the written temporary file and moves it over `target`, giving it
// an existing target's attributes (hidden, system, archive...), as a mode
// goes to the new file on POSIX; on any failure the temporary file is gone
// and the target as it was. `result` is how the writing went.
static FileError commit_temp(HANDLE temp, const std::wstring& temp_path, TempSlot* slot,
                             const std::wstring& target, DWORD attributes, FileError result)
{
    if (!CloseHandle(temp) && result.message == nullptr)
        result = failed_windows("File close error");
    if (result.message == nullptr && attributes != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesW(temp_path.c_str(), attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                                            FILE_ATTRIBUTE_ARCHIVE |
                                                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED));
    if (result.message == nullptr &&
        !MoveFileExW(temp_path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        result = failed_windows("File create error");
    if (result.message != nullptr)
        DeleteFileW(temp_path.c_str());
    release_temp_slot(slot);
    return result;
}

// Writes the temporary file in full and moves it over `target`.
static FileError replace_through_temp(const std::wstring& target, DWORD attributes,
                                      const uint8_t* data, size_t length)
{
    std::wstring temp_path;
    TempSlot* slot = nullptr;
    HANDLE temp = create_temp(directory_of(target), temp_path, slot);
    if (temp == INVALID_HANDLE_VALUE)
        return failed_windows("File create error");
    FileError result = write_all(temp, data, length) ? SAVED : failed_windows("File write error");
    return commit_temp(temp, temp_path, slot, target, attributes, result);
}

FileError write_file_safely(const char* path, const uint8_t* data, size_t length)
{
    size_t path_length = std::strlen(path);
    if (path_length == 0 || path[path_length - 1] == '/' || path[path_length - 1] == '\\') {
        errno = EISDIR;
        return failed("File create error");
    }
    std::wstring target = resolve_target(wide(path));
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;
        return failed("File create error");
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
        return failed("File create error");
    }
    // Open the target as a plain write would: a file that another program
    // holds open without sharing fails here untouched.
    HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return failed_windows("File create error");
    if (GetFileType(file) != FILE_TYPE_DISK)
        return write_directly(file, data, length);
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(file, &info) && info.nNumberOfLinks > 1)
        return write_in_place(file, data, length);
    CloseHandle(file);
    return replace_through_temp(target, attributes, data, length);
}

// ---- Saving in pieces, where the save goes through a temporary file

struct StreamedSave {
    HANDLE temp = INVALID_HANDLE_VALUE;
    std::wstring temp_path;
    TempSlot* slot = nullptr;
    std::wstring target;
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    FileError error = SAVED;
};

// The steps of write_file_safely up to its temporary file, on the same
// tests, ending wherever it would take another road.
StreamedSave* begin_streamed_save(const char* path)
{
    size_t path_length = std::strlen(path);
    if (path_length == 0 || path[path_length - 1] == '/' || path[path_length - 1] == '\\')
        return nullptr;
    std::wstring target = resolve_target(wide(path));
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND)
            return nullptr;
    } else {
        if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
            return nullptr;
        HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return nullptr;
        BY_HANDLE_FILE_INFORMATION info;
        bool in_place = GetFileType(file) != FILE_TYPE_DISK ||
                        (GetFileInformationByHandle(file, &info) && info.nNumberOfLinks > 1);
        CloseHandle(file);
        if (in_place)
            return nullptr;
    }
    auto* save = new StreamedSave;
    save->temp = create_temp(directory_of(target), save->temp_path, save->slot);
    if (save->temp == INVALID_HANDLE_VALUE) {
        delete save;
        return nullptr;
    }
    save->target = target;
    save->attributes = attributes;
    return save;
}

void streamed_write(StreamedSave* save, const uint8_t* data, size_t length)
{
    if (save->error.message != nullptr)
        return;
    if (write_all(save->temp, data, length))
        return;
    // The temporary file goes at once: it would only fill the disk.
    save->error = failed_windows("File write error");
    CloseHandle(save->temp);
    save->temp = INVALID_HANDLE_VALUE;
    DeleteFileW(save->temp_path.c_str());
    release_temp_slot(save->slot);
}

FileError finish_streamed_save(StreamedSave* save)
{
    FileError result = save->error;
    if (result.message == nullptr)
        result = commit_temp(save->temp, save->temp_path, save->slot, save->target,
                             save->attributes, SAVED);
    delete save;
    return result;
}

void abandon_streamed_save(StreamedSave* save)
{
    if (save->error.message == nullptr) {
        CloseHandle(save->temp);
        DeleteFileW(save->temp_path.c_str());
        release_temp_slot(save->slot);
    }
    delete save;
}
