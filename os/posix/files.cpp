// The POSIX side of os/files.h: only calls that macOS and the BSDs have as
// well.
#include "os/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace os {

FILE* open_to_read(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return nullptr;
    struct stat info;
    // A directory opens on Linux but is not a file to read.
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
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

// A regular file answers from its metadata; others that can seek, such as a block device, are
// measured by going to the end and rewinding. UINT64_MAX means the length is unknown, as for a
// pipe.
uint64_t length_of_open(FILE* file)
{
    uint64_t length = 0;
    if (regular_length(file, length))
        return length;
    if (fseeko(file, 0, SEEK_END) != 0)
        return UINT64_MAX;
    off_t end = ftello(file);
    std::rewind(file);
    return end < 0 ? UINT64_MAX : uint64_t(end);
}

bool seek_to(FILE* file, uint64_t offset)
{
    return fseeko(file, off_t(offset), SEEK_SET) == 0;
}

std::unique_ptr<RandomAccessFile> RandomAccessFile::open(const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the check
    // below then refuses; O_NOCTTY keeps a terminal from becoming the controlling one.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        int error = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        // Set last, since close may change errno.
        errno = error;
        return nullptr;
    }
    return std::unique_ptr<RandomAccessFile>(new RandomAccessFile(fd, uint64_t(info.st_size)));
}

RandomAccessFile::~RandomAccessFile()
{
    ::close(int(handle_));
}

// pread takes its position from the call and leaves the descriptor's own alone, so reads at
// different offsets do not disturb each other. A failure can leave the first part of `out` filled;
// a length of 0 succeeds at once.
bool RandomAccessFile::read_at(uint64_t offset, uint8_t* out, size_t length) const
{
    while (length > 0) {
        ssize_t got = pread(int(handle_), out, length, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = EIO; // the file is shorter than it was
            return false;
        }
        out += got;
        offset += uint64_t(got);
        length -= size_t(got);
    }
    return true;
}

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

// lstat makes a dangling link count as taken, though kind_of calls it missing.
bool name_taken(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

bool file_id(const std::string& path, FileId& id)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return false;
    id.device = uint64_t(info.st_dev);
    id.file = uint64_t(info.st_ino);
    return true;
}

bool is_separator(char c)
{
    return c == '/';
}

char shown_separator()
{
    return '/';
}

bool is_absolute(const std::string& path)
{
    return !path.empty() && path[0] == '/';
}

// Works inside the caller's buffer, making each prefix before a separator but not the last name:
// "out\a/b.txt" makes "out" and "out/a". Backslashes count as separators and stay behind as '/',
// so the caller's path reads "out/a/b.txt" afterwards.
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

void make_directories(const std::string& dir)
{
    std::string path = dir;
    // Unlike make_parent_dirs, the last name is made too, and the work is done on a copy: "a/b"
    // makes "a" at 1 and "a/b" at 3.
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
    // readdir gives no fixed order, so sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return true;
}

// No pattern is expanded here: `names` becomes the argument alone, whether or not such a file
// exists, and the result is true.
bool matching_files(const std::string& argument, std::vector<std::string>& names)
{
    names.assign(1, argument);
    return true;
}

std::string error_text(int error)
{
    return std::strerror(error);
}

} // namespace os
