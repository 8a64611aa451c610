// The POSIX side of the in-place writes of os/files.h: positioned writes,
// reserved space, and fsync of a file and of the folder that names it.
#include "os/files.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/posix/descriptor.h"
#include "os/posix/save_rules.h"

namespace os {

namespace {

// A folder's entries reach the disk only through the folder itself.
bool sync_folder_of(const std::string& path)
{
    Descriptor folder = open_directory_of(path);
    // Some file systems cannot fsync a folder and answer EINVAL, which counts as success here; a
    // folder that cannot be opened counts as failure.
    return folder.is_open() && (fsync(folder.get()) == 0 || errno == EINVAL);
}

} // namespace

std::unique_ptr<WritableFile> WritableFile::open(const std::string& path)
{
    Descriptor fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!fd.is_open())
        return nullptr;
    struct stat info;
    if (fstat(fd.get(), &info) != 0)
        return nullptr;
    // The calls above succeeded, so errno is set by hand to give the caller a reason.
    if (!S_ISREG(info.st_mode)) {
        errno = EINVAL;
        return nullptr;
    }
    return std::unique_ptr<WritableFile>(new WritableFile(fd.release()));
}

WritableFile::~WritableFile()
{
    ::close(int(handle_));
}

bool WritableFile::size(uint64_t& length) const
{
    struct stat info;
    if (fstat(int(handle_), &info) != 0)
        return false;
    length = uint64_t(info.st_size);
    return true;
}

bool WritableFile::write_at(uint64_t offset, const uint8_t* data, size_t length)
{
    // A short write goes on from where it stopped: if 4 of 10 bytes at offset 100 are written, the
    // next round writes 6 at 104.
    while (length > 0) {
        ssize_t n = pwrite(int(handle_), data, length, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 sets no errno, so EIO stands in. Bytes from earlier rounds stay in the
        // file.
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        offset += uint64_t(n);
        length -= size_t(n);
    }
    return true;
}

bool WritableFile::reserve(uint64_t length)
{
    uint64_t now = 0;
    if (!size(now))
        return false;
    // This also keeps the subtraction below from wrapping.
    if (length <= now)
        return true;
#if defined(__APPLE__)
    fstore_t store{F_ALLOCATEALL, F_PEOFPOSMODE, 0, off_t(length - now), 0};
    return fcntl(int(handle_), F_PREALLOCATE, &store) == 0 || (errno != ENOSPC && errno != EFBIG);
#else
    // Going from 1000 bytes to 4096 reserves 3096 from offset 1000, and the file itself grows to
    // 4096. The error is the return value, not errno.
    int error = posix_fallocate(int(handle_), off_t(now), off_t(length - now));
    if (error == 0 || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS)
        return true;
    errno = error;
    return false;
#endif
}

bool WritableFile::resize(uint64_t length)
{
    return ftruncate(int(handle_), off_t(length)) == 0;
}

bool WritableFile::sync()
{
    return fsync(int(handle_)) == 0;
}

bool WritableFile::take_alone()
{
    // LOCK_NB fails at once instead of waiting for another holder; the lock lasts until the
    // descriptor is closed.
    return flock(int(handle_), LOCK_EX | LOCK_NB) == 0;
}

bool write_new_durably(const std::string& path, const uint8_t* data, size_t length)
{
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666));
    if (!fd.is_open())
        return false;
    // O_EXCL made this file new, so the unlink below cannot remove one that was there before.
    if (!write_all(fd.get(), data, length) || fsync(fd.get()) != 0 || !fd.close_checked()) {
        int error = errno;
        ::unlink(path.c_str());
        errno = error;
        return false;
    }
    // The contents are on the disk before the folder entry is synced; if that last sync fails, the
    // file stays.
    return sync_folder_of(path);
}

bool remove_durably(const std::string& path)
{
    return ::unlink(path.c_str()) == 0 && sync_folder_of(path);
}

} // namespace os
