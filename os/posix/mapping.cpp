// Mapped reading on POSIX.
//
// A mapped file that another program cuts short would end the process with
// SIGBUS at the first read past its new end. The handler puts zero pages
// over the rest of the mapping instead and notes it, so that the read goes
// on and the command reports "File read error", as a read of a file that
// shrank does. (mmap is a plain system call on the systems this runs on,
// though POSIX does not list it as safe in a handler.)
#include "os/mapping.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/posix/descriptor.h"

namespace os {

namespace {

std::atomic<uintptr_t> mapped_begin{0};
std::atomic<uintptr_t> mapped_end{0}; // rounded up to a page
std::atomic<uintptr_t> page_size{4096};
std::atomic<bool> mapped_cut{false};
struct sigaction bus_error_before;

extern "C" void on_bus_error(int, siginfo_t* info, void*)
{
    uintptr_t at = uintptr_t(info->si_addr);
    uintptr_t begin = mapped_begin.load();
    uintptr_t end = mapped_end.load();
    if (begin != 0 && at >= begin && at < end) {
        uintptr_t page = at & ~(page_size.load() - 1);
        if (mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            mapped_cut.store(true);
            return; // the read is made again, of a zero
        }
    }
    // Not a read of the mapped file: the fault comes again and is handled
    // as it was before.
    sigaction(SIGBUS, &bus_error_before, nullptr);
}

void install_bus_error_handler()
{
    static const bool installed = [] {
        page_size.store(uintptr_t(sysconf(_SC_PAGESIZE)));
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = on_bus_error;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO;
        return sigaction(SIGBUS, &action, &bus_error_before) == 0;
    }();
    (void)installed;
}

} // namespace

FileError map_file(const char* path, size_t length, MappedFile& mapped)
{
    mapped = MappedFile();
    if (length < MAP_AT_LEAST || mapped_begin.load() != 0)
        return NO_FILE_ERROR;
    // Not blocking: whatever is not a regular file is left to the read.
    Descriptor fd(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.is_open())
        return failed_step("File open error");
    struct stat info;
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return NO_FILE_ERROR;
    if (uint64_t(info.st_size) != uint64_t(length))
        return failed_step("File read error");
    install_bus_error_handler();
    int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
    flags |= MAP_POPULATE; // one call sets up every page instead of a fault each
#endif
    void* at = mmap(nullptr, length, PROT_READ, flags, fd.get(), 0);
    if (at == MAP_FAILED)
        return NO_FILE_ERROR;
    mapped.data = static_cast<const uint8_t*>(at);
    mapped.length = length;
    uintptr_t page = page_size.load();
    mapped_cut.store(false);
    mapped_end.store((uintptr_t(at) + length + page - 1) & ~(page - 1));
    mapped_begin.store(uintptr_t(at));
    if (!fd.close_checked()) {
        FileError error = failed_step("File close error");
        unmap_file(mapped);
        return error;
    }
    return NO_FILE_ERROR;
}

bool mapping_cut_short(const MappedFile& mapped)
{
    return mapped.data != nullptr && mapped_cut.load();
}

void unmap_file(MappedFile& mapped)
{
    if (mapped.data == nullptr)
        return;
    munmap(const_cast<uint8_t*>(mapped.data), mapped.length);
    mapped_begin.store(0);
    mapped_end.store(0);
    mapped = MappedFile();
}

} // namespace os
