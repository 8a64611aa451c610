#include "shell/files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

void make_parent_dirs(char* path)
{
    for (char* p = path; *p != '\0'; ++p) {
        if (*p != '/' && *p != '\\')
            continue;
        *p = '\0';
        (void)mkdir(path, 0777); // failures show up later as "File create error"
        *p = '/';
    }
}

// Opens `path` for binary reading, or gives null with errno set; a
// directory opens on Linux but is not a file to read.
static FILE* open_file_to_read(const char* path)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return nullptr;
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

static uint64_t length_of_open(FILE* file)
{
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode))
        return static_cast<uint64_t>(info.st_size);
    if (std::fseek(file, 0, SEEK_END) != 0)
        return UINT64_MAX;
    long end = std::ftell(file);
    std::rewind(file);
    return end < 0 ? UINT64_MAX : static_cast<uint64_t>(end);
}

// A failure of one step, with the system's reason; message is null when
// all went well.
static FileError failed(const char* message)
{
    return FileError{message, errno};
}

static constexpr FileError SAVED{nullptr, 0};

FileError measure_file(const char* path, uint64_t& length)
{
    FILE* file = open_file_to_read(path);
    if (file == nullptr)
        return failed("File open error");
    length = length_of_open(file);
    if (std::fclose(file) != 0)
        return failed("File close error");
    return SAVED;
}

FileError read_file_into(const char* path, uint8_t* block, size_t length)
{
    FILE* file = open_file_to_read(path);
    if (file == nullptr)
        return failed("File open error");
    // The file may have changed since its size was taken; a block shorter
    // than the length the command works with would be read past its end.
    if (length_of_open(file) != length || std::fread(block, 1, length, file) != length) {
        FileError error = failed("File read error");
        std::fclose(file);
        return error;
    }
    if (std::fclose(file) != 0)
        return failed("File close error");
    return SAVED;
}

// Writes straight into `path`: for targets that are not regular files
// (/dev/null, a FIFO), which cannot be replaced by a rename.
static FileError write_directly(const char* path, const uint8_t* data, size_t length)
{
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr)
        return failed("File create error");
    if (std::fwrite(data, 1, length, file) != length) {
        FileError error = failed("File write error");
        std::fclose(file);
        return error;
    }
    if (std::fclose(file) != 0)
        return failed("File close error");
    return SAVED;
}

// 0666 less the umask. Read once: asking for the umask sets it, which other
// threads creating files at the same time must not see.
static mode_t default_file_mode()
{
    static const mode_t mode = [] {
        mode_t mask = umask(0);
        umask(mask);
        return mode_t(0666 & ~mask);
    }();
    return mode;
}

// The file that a write to `path` really replaces: a symbolic link is
// followed, so the link itself survives.
static std::string resolve_target(const char* path)
{
    struct stat info;
    if (lstat(path, &info) == 0 && S_ISLNK(info.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path, resolved) != nullptr)
            return resolved;
    }
    return path;
}

static std::string directory_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

static FileError remove_after(const std::string& temp, FileError error)
{
    std::remove(temp.c_str());
    return error;
}

// Writes a regular-file target through a temporary file beside it, renamed
// over the target only when everything succeeded: a failed write leaves an
// existing target (which may be the input itself) untouched.
static FileError write_replacing(const char* path, const uint8_t* data, size_t length,
                                 const struct stat* existing)
{
    std::string target = resolve_target(path);
    std::string temp = directory_of(target) + "/.velpack-XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        // No room for a file beside the target (a directory we may not
        // write to): an existing target can still be written in place.
        if (existing == nullptr)
            return failed("File create error");
        return write_directly(path, data, length);
    }
    mode_t mode = existing != nullptr ? (existing->st_mode & 07777) : default_file_mode();
    if (fchmod(fd, mode) != 0) {
        FileError error = failed("File create error");
        close(fd);
        return remove_after(temp, error);
    }
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        FileError error = failed("File create error");
        close(fd);
        return remove_after(temp, error);
    }
    if (std::fwrite(data, 1, length, file) != length) {
        FileError error = failed("File write error");
        std::fclose(file);
        return remove_after(temp, error);
    }
    if (std::fclose(file) != 0)
        return remove_after(temp, failed("File close error"));
    if (std::rename(temp.c_str(), target.c_str()) != 0)
        return remove_after(temp, failed("File create error"));
    return SAVED;
}

FileError write_file_safely(const char* path, const uint8_t* data, size_t length)
{
    size_t path_length = std::strlen(path);
    if (path_length == 0 || path[path_length - 1] == '/') {
        errno = EISDIR;
        return failed("File create error");
    }
    struct stat info;
    if (stat(path, &info) != 0) {
        struct stat link;
        // A dangling link: creating through it is what opening it would do.
        if (lstat(path, &link) == 0)
            return write_directly(path, data, length);
        return write_replacing(path, data, length, nullptr);
    }
    if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return failed("File create error");
    }
    if (!S_ISREG(info.st_mode))
        return write_directly(path, data, length);
    return write_replacing(path, data, length, &info);
}

FileError read_whole_file(const char* path, std::vector<uint8_t>& data)
{
    FILE* file = open_file_to_read(path);
    if (file == nullptr)
        return failed("File open error");
    data.clear();
    uint8_t buffer[1 << 16];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        data.insert(data.end(), buffer, buffer + got);
    if (std::ferror(file)) {
        FileError error = failed("File read error");
        std::fclose(file);
        return error;
    }
    if (std::fclose(file) != 0)
        return failed("File close error");
    return SAVED;
}
