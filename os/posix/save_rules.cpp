/*
 * Answers the questions a save asks before it replaces a file: how large it may be, which file a
 * path leads to, and which folder and name that gives. The last function then copies owner, group
 * and mode onto the new file and reads them back.
 */
#include "os/posix/save_rules.h"

#include <cstdlib>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace os {

uint64_t file_size_limit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    return uint64_t(limit.rlim_cur);
}

std::string name_in_directory(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Descriptor open_directory_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    // "a/b" gives "a", "/b" gives "/" and "b" gives ".".
    std::string directory = slash == std::string::npos ? "."
                            : slash == 0             ? "/"
                                                     : path.substr(0, slash);
    return Descriptor(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::string resolve_target(const char* path)
{
    struct stat info;
    // A path that lstat cannot read is returned as given too, so empty means only a link that did
    // not resolve.
    if (lstat(path, &info) != 0 || !S_ISLNK(info.st_mode))
        return path;
    char* resolved = realpath(path, nullptr);
    if (resolved == nullptr)
        return std::string();
    std::string target = resolved;
    std::free(resolved);
    return target;
}

bool keep_owner_and_mode(int fd, const struct stat& target)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return false;
    if ((info.st_uid != target.st_uid || info.st_gid != target.st_gid) &&
        fchown(fd, target.st_uid, target.st_gid) != 0)
        return false;
    // The mask drops the file type bits: 0100644 becomes 0644.
    mode_t mode = target.st_mode & 07777;
    // The system may quietly drop set-group-ID for a group the process is
    // not in: look at what the file really got.
    return fchmod(fd, mode) == 0 && fstat(fd, &info) == 0 && (info.st_mode & 07777) == mode;
}

} // namespace os
