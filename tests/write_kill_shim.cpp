// Loaded with LD_PRELOAD under velkit by the in-place tests (Linux only):
// counts the writes to files whose path starts with VELPACK_SHIM_PREFIX and,
// at the VELPACK_SHIM_AT-th, does what VELPACK_SHIM_MODE says: "kill"
// writes half of it and kills the process (a write torn by a crash),
// "enospc" fails that one as a full disk would (the writes over bytes
// the file has already, as a rollback makes them, still succeed); "unlink"
// kills the process before it removes such a file. Nothing in the product
// knows of it.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

long writes_seen = 0;

const char* setting(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool watched_path(const char* path)
{
    const char* prefix = setting("VELPACK_SHIM_PREFIX");
    return prefix[0] != '\0' && std::strncmp(path, prefix, std::strlen(prefix)) == 0;
}

bool watched_fd(int fd)
{
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0)
        return false;
    path[n] = '\0';
    return watched_path(path);
}

enum class Act { write, tear, fail };

// What to do with this write of `fd`.
Act act_on(int fd)
{
    if (!watched_fd(fd))
        return Act::write;
    std::string_view mode = setting("VELPACK_SHIM_MODE");
    if (mode != "kill" && mode != "enospc")
        return Act::write;
    if (++writes_seen != std::atol(setting("VELPACK_SHIM_AT")))
        return Act::write;
    return mode == "kill" ? Act::tear : Act::fail;
}

template <typename Real, typename... Rest>
ssize_t shimmed(const char* name, int fd, const void* data, size_t length, Rest... rest)
{
    Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, name));
    switch (act_on(fd)) {
    case Act::write: return real(fd, data, length, rest...);
    case Act::tear:
        real(fd, data, length / 2, rest...);
        raise(SIGKILL);
        return -1;
    case Act::fail: errno = ENOSPC; return -1;
    }
    return -1;
}

void before_unlink(const char* path)
{
    char full[4096];
    if (std::strcmp(setting("VELPACK_SHIM_MODE"), "unlink") == 0 && realpath(path, full) != nullptr &&
        watched_path(full))
        raise(SIGKILL);
}

} // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t length)
{
    return shimmed<ssize_t (*)(int, const void*, size_t)>("write", fd, data, length);
}

ssize_t pwrite(int fd, const void* data, size_t length, off_t offset)
{
    return shimmed<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite", fd, data, length, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t length, off64_t offset)
{
    return shimmed<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64", fd, data, length, offset);
}

int unlink(const char* path)
{
    before_unlink(path);
    return reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_NEXT, "unlink"))(path);
}

} // extern "C"
