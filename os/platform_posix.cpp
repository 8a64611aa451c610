// The POSIX side of os/platform.h. Only calls that macOS and the BSDs
// have as well.
#include "os/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

// Skips argv[0], the program's name; argc must be at least 1 for the range to be valid.
std::vector<std::string> arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + 1, argv + argc);
}

void use_utf8_output()
{
    // Terminals here take the bytes as they come.
}

bool is_separator(char c)
{
    return c == '/';
}

bool is_absolute(const std::string& path)
{
    return !path.empty() && path[0] == '/';
}

// Every failure of stat counts as missing, so a dangling link or a path below an unsearchable
// directory gives that too.
PathKind kind_of(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return PathKind::missing;
    if (S_ISREG(info.st_mode))
        return PathKind::regular;
    return S_ISDIR(info.st_mode) ? PathKind::directory : PathKind::other;
}

bool is_link(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// stat follows links, so a link and its target give the same id; `id` is left alone on failure.
bool file_id(const std::string& path, FileId& id)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return false;
    id.device = uint64_t(info.st_dev);
    id.file = uint64_t(info.st_ino);
    return true;
}

FILE* open_to_read(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return nullptr;
    struct stat info;
    // fopen in read mode can succeed on a directory, so the open handle is checked; asking about
    // the handle, not the path, means a rename in between cannot mislead it.
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        // Set after fclose, which may change errno itself.
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

bool regular_length(FILE* file, uint64_t& length)
{
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    length = uint64_t(info.st_size);
    return true;
}

bool seek_to(FILE* file, uint64_t offset)
{
    return fseeko(file, off_t(offset), SEEK_SET) == 0;
}

namespace {

bool failed(WriteFailure& failure, const char* step, int error, size_t written)
{
    failure.step = step;
    failure.error = error;
    failure.written = written;
    return false;
}

} // namespace

bool write_in_place(const std::string& path, uint64_t offset, const uint8_t* data, size_t size,
                    WriteFailure& failure)
{
    int fd = open(path.c_str(), O_WRONLY); // no O_CREAT, no O_TRUNC
    if (fd < 0)
        return failed(failure, "File open error", errno, 0);
    struct stat info;
    if (fstat(fd, &info) != 0) {
        // close may overwrite errno, so it is saved first.
        int error = errno;
        close(fd);
        return failed(failure, "File open error", error, 0);
    }
    uint64_t length = uint64_t(info.st_size);
    // Testing the offset first keeps length - offset from wrapping. With a length of 100 and an
    // offset of 90, 10 bytes fit and 11 are refused.
    if (!S_ISREG(info.st_mode) || offset > length || length - offset < size) {
        close(fd);
        return failed(failure, "File write error", EINVAL, 0);
    }
    for (size_t done = 0; done < size;) {
        // pwrite may take fewer bytes than asked, so each turn goes on from `done`; the position
        // is passed along, so nothing has to seek.
        ssize_t n = pwrite(fd, data + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so EIO stands in for it.
            int error = n < 0 ? errno : EIO;
            close(fd);
            return failed(failure, "File write error", error, done);
        }
        done += size_t(n);
    }
    if (fsync(fd) != 0) {
        int error = errno;
        close(fd);
        return failed(failure, "File sync error", error, size);
    }
    if (close(fd) != 0)
        return failed(failure, "File close error", errno, size);
    return true;
}

FILE* binary_stdin()
{
    return stdin; // no text mode on POSIX
}

FILE* binary_stdout()
{
    return stdout;
}

void make_directories(const std::string& dir)
{
    std::string path = dir;
    // Cuts the path at each separator in turn and makes that prefix, parents first: "a/b/c" makes
    // "a", "a/b", then "a/b/c". Starting at 1 keeps the leading '/' of an absolute path from being
    // cut to an empty name; an empty `dir` makes nothing.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        char kept = path[i];
        path[i] = '\0';
        (void)mkdir(path.c_str(), 0777); // a real failure shows when the file is created
        path[i] = kept;
    }
}

bool list_directory(const std::string& dir, std::vector<std::string>& names)
{
    DIR* handle = opendir(dir.c_str());
    if (handle == nullptr)
        return false;
    names.clear();
    while (dirent* entry = readdir(handle)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(handle);
    std::sort(names.begin(), names.end());
    return true;
}

bool is_terminal(FILE* stream)
{
    return isatty(fileno(stream)) == 1;
}

unsigned terminal_width(FILE* stream)
{
    struct winsize size;
    // Fails when the stream is no terminal, which gives the 0 for unknown.
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

std::string error_text(int error)
{
    return std::strerror(error);
}

void hold_console_window()
{
    // A terminal on these systems outlives the program it ran.
}

} // namespace platform
