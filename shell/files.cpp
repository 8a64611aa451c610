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

void fail(const char* message)
{
    std::printf("%s\n", message);
    std::fflush(stdout);
    std::exit(1);
}

void* must_calloc(size_t count, size_t size)
{
    // A zero-byte request is valid (an empty input file) and must not look
    // like a failure when calloc answers it with a null pointer.
    void* block = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    if (block == nullptr)
        fail("Memory error");
    return block;
}

void* must_realloc(void* block, size_t count, size_t size)
{
    if (size != 0 && count > SIZE_MAX / size)
        fail("Reallocate memory error");
    size_t bytes = count * size;
    void* moved = std::realloc(block, bytes == 0 ? 1 : bytes);
    if (moved == nullptr)
        fail("Reallocate memory error");
    return moved;
}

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

// Opens `path` for binary reading; a directory is not a file to read.
static FILE* open_for_reading(const char* path)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        fail("File open error");
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode))
        fail("File open error");
    return file;
}

static size_t length_of_open(FILE* file)
{
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode))
        return static_cast<size_t>(info.st_size);
    if (std::fseek(file, 0, SEEK_END) != 0)
        return SIZE_MAX;
    long end = std::ftell(file);
    std::rewind(file);
    return end < 0 ? SIZE_MAX : static_cast<size_t>(end);
}

size_t file_size_of(const char* path)
{
    FILE* file = open_for_reading(path);
    size_t length = length_of_open(file);
    if (std::fclose(file) != 0)
        fail("File close error");
    return length;
}

uint8_t* load_file(const char* path, size_t length)
{
    FILE* file = open_for_reading(path);
    // The file may have changed since its size was taken; a block shorter
    // than the length the command works with would be read past its end.
    if (length_of_open(file) != length)
        fail("File read error");
    auto* block = static_cast<uint8_t*>(must_calloc(length, 1));
    if (std::fread(block, 1, length, file) != length)
        fail("File read error");
    if (std::fclose(file) != 0)
        fail("File close error");
    return block;
}

// Writes straight into `path`: for targets that are not regular files
// (/dev/null, a FIFO), which cannot be replaced by a rename.
static void write_directly(const char* path, const uint8_t* data, size_t length)
{
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr)
        fail("File create error");
    if (std::fwrite(data, 1, length, file) != length)
        fail("File write error");
    if (std::fclose(file) != 0)
        fail("File close error");
}

static mode_t default_file_mode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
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

[[noreturn]] static void fail_and_remove(const std::string& temp, const char* message)
{
    std::remove(temp.c_str());
    fail(message);
}

// Writes a regular-file target through a temporary file beside it, renamed
// over the target only when everything succeeded: a failed write leaves an
// existing target (which may be the input itself) untouched.
static void write_replacing(const char* path, const uint8_t* data, size_t length,
                            const struct stat* existing)
{
    std::string target = resolve_target(path);
    std::string temp = directory_of(target) + "/.velpack-XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        // No room for a file beside the target (a directory we may not
        // write to): an existing target can still be written in place.
        if (existing == nullptr)
            fail("File create error");
        write_directly(path, data, length);
        return;
    }
    mode_t mode = existing != nullptr ? (existing->st_mode & 07777) : default_file_mode();
    if (fchmod(fd, mode) != 0) {
        close(fd);
        fail_and_remove(temp, "File create error");
    }
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
        fail_and_remove(temp, "File create error");
    }
    if (std::fwrite(data, 1, length, file) != length) {
        std::fclose(file);
        fail_and_remove(temp, "File write error");
    }
    if (std::fclose(file) != 0)
        fail_and_remove(temp, "File close error");
    if (std::rename(temp.c_str(), target.c_str()) != 0)
        fail_and_remove(temp, "File create error");
}

void save_file(char* path, const uint8_t* data, size_t length)
{
    make_parent_dirs(path);
    size_t path_length = std::strlen(path);
    if (path_length == 0 || path[path_length - 1] == '/')
        fail("File create error");

    struct stat info;
    if (stat(path, &info) != 0) {
        struct stat link;
        // A dangling link: creating through it is what opening it would do.
        if (lstat(path, &link) == 0)
            write_directly(path, data, length);
        else
            write_replacing(path, data, length, nullptr);
        return;
    }
    if (S_ISDIR(info.st_mode))
        fail("File create error");
    if (!S_ISREG(info.st_mode)) {
        write_directly(path, data, length);
        return;
    }
    write_replacing(path, data, length, &info);
}
