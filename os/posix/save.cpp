// The whole save and the write at an offset on POSIX. A new file is written
// beside where it goes and renamed into place; an existing one is replaced
// the same way by a file that keeps its owner, group and mode, or written in
// place, its space reserved first, where a new file would not be the same
// file.
#include "os/save.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "os/posix/cleanup.h"
#include "os/posix/descriptor.h"
#include "os/posix/save_rules.h"
#include "os/posix/temp_file.h"

namespace os {

namespace {

bool within_size_limit(size_t length)
{
    if (uint64_t(length) <= file_size_limit())
        return true;
    errno = EFBIG;
    return false;
}

// Writes straight into `path`: for targets that are not regular files
// (/dev/null, a FIFO), which cannot be replaced by a rename, and for a
// dangling link, which a plain create follows.
FileError write_directly(const char* path, const uint8_t* data, size_t length)
{
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr)
        return failed_step("File create error");
    if (std::fwrite(data, 1, length, file) != length) {
        FileError error = failed_step("File write error");
        std::fclose(file);
        return error;
    }
    if (std::fclose(file) != 0)
        return failed_step("File close error");
    return NO_FILE_ERROR;
}

// Reserves the disk space for `length` bytes in the open file, so that the
// writes that follow cannot run out of it. False with errno set when there
// is no room; true (reserving nothing) where the system cannot reserve.
bool reserve_space(int fd, size_t length)
{
    if (length == 0)
        return true;
#if defined(__APPLE__)
    fstore_t store{F_ALLOCATECONTIG | F_ALLOCATEALL, F_PEOFPOSMODE, 0, off_t(length), 0};
    if (fcntl(fd, F_PREALLOCATE, &store) == 0)
        return true;
    store.fst_flags = F_ALLOCATEALL;
    if (fcntl(fd, F_PREALLOCATE, &store) == 0)
        return true;
    return errno != ENOSPC && errno != EFBIG;
#else
    int error = posix_fallocate(fd, 0, off_t(length));
    if (error == 0 || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS)
        return true;
    errno = error;
    return false;
#endif
}

// Writes over the open target from its first byte, once the space is
// reserved: a full disk then fails before any byte of it has changed.
FileError overwrite(Descriptor fd, const uint8_t* data, size_t length)
{
    struct stat before;
    if (fstat(fd.get(), &before) != 0)
        return failed_step("File write error");
    InPlaceWrite signals_wait;
    FileError result = NO_FILE_ERROR;
    if (!reserve_space(fd.get(), length)) {
        result = failed_step("File write error");
        // A reservation that failed part way may have grown it.
        (void)!ftruncate(fd.get(), before.st_size);
    } else if (lseek(fd.get(), 0, SEEK_SET) != 0 || !write_all(fd.get(), data, length) ||
               ftruncate(fd.get(), off_t(length)) != 0) {
        result = failed_step("File write error");
    }
    if (!fd.close_checked() && result.message == nullptr)
        result = failed_step("File close error");
    return result;
}

// Writes the contents and commits the file as `name`.
FileError finish(TempFile& temp, const uint8_t* data, size_t length, const std::string& name)
{
    if (!write_all(temp.fd(), data, length)) {
        FileError error = failed_step("File write error");
        temp.discard();
        return error;
    }
    return temp.commit(name);
}

// A file that does not exist yet: written beside where it goes and renamed
// into place, so that no partial file is ever seen under its name.
FileError save_new_file(const char* path, const uint8_t* data, size_t length)
{
    if (!within_size_limit(length))
        return failed_step("File write error");
    Descriptor directory = open_directory_of(path);
    if (!directory.is_open())
        return failed_step("File create error");
    TempFile temp;
    if (!temp.create(std::move(directory), 0666))
        return failed_step("File create error");
    return finish(temp, data, length, name_in_directory(path));
}

// An existing regular file. It must be one the process may open for
// writing, or nothing happens ("File create error", as a plain create
// would say). It is then replaced by a new file that keeps its owner, group
// and mode, renamed over it once complete. It is written in place, with the
// space reserved first, where a new file would not be the same file: more
// than one name (hard links), an owner, group or mode a new file cannot
// have, or a directory the process may not write.
FileError save_over_existing(const char* path, const struct stat& info, const uint8_t* data,
                             size_t length)
{
    Descriptor target_fd(open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!target_fd.is_open())
        return failed_step("File create error");
    if (!within_size_limit(length))
        return failed_step("File write error");
    std::string target = resolve_target(path);
    if (info.st_nlink > 1 || target.empty())
        return overwrite(std::move(target_fd), data, length);
    Descriptor directory = open_directory_of(target);
    if (!directory.is_open() && errno != EACCES)
        return failed_step("File create error");
    TempFile temp;
    if (!directory.is_open() || !temp.create(std::move(directory), 0600)) {
        // Only a directory the process may not write leads to writing in
        // place; anything else (no room for one more file) fails untouched.
        if (errno == EACCES || errno == EPERM)
            return overwrite(std::move(target_fd), data, length);
        return failed_step("File create error");
    }
    if (!keep_owner_and_mode(temp.fd(), info)) {
        temp.discard();
        return overwrite(std::move(target_fd), data, length);
    }
    target_fd = Descriptor();
    return finish(temp, data, length, name_in_directory(target));
}

} // namespace

FileError write_file_safely(const char* path, const uint8_t* data, size_t length)
{
    size_t path_length = std::strlen(path);
    if (path_length == 0 || path[path_length - 1] == '/') {
        errno = EISDIR;
        return failed_step("File create error");
    }
    struct stat info;
    if (stat(path, &info) != 0) {
        struct stat link;
        if (lstat(path, &link) == 0)
            return write_directly(path, data, length);
        return save_new_file(path, data, length);
    }
    if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return failed_step("File create error");
    }
    if (!S_ISREG(info.st_mode))
        return write_directly(path, data, length);
    return save_over_existing(path, info, data, length);
}

bool write_in_place(const std::string& path, uint64_t offset, const uint8_t* data, size_t size,
                    WriteFailure& failure)
{
    Descriptor fd(open(path.c_str(), O_WRONLY)); // no O_CREAT, no O_TRUNC
    if (!fd.is_open())
        return failure.set("File open error", errno, 0);
    struct stat info;
    if (fstat(fd.get(), &info) != 0)
        return failure.set("File open error", errno, 0);
    uint64_t length = uint64_t(info.st_size);
    if (!S_ISREG(info.st_mode) || offset > length || length - offset < size)
        return failure.set("File write error", EINVAL, 0);
    for (size_t done = 0; done < size;) {
        ssize_t n = pwrite(fd.get(), data + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failure.set("File write error", n < 0 ? errno : EIO, done);
        done += size_t(n);
    }
    if (fsync(fd.get()) != 0)
        return failure.set("File sync error", errno, size);
    if (!fd.close_checked())
        return failure.set("File close error", errno, size);
    return true;
}

} // namespace os
