// Closing standard output, the same on every system: the C library's
// stream keeps its first failure, so one look at the end sees every write.
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "os/console.h"

namespace os {

namespace {
std::atomic<int> first_stdout_error{0};
}

void note_stdout_failure()
{
    int none = 0;
    if (std::ferror(stdout) != 0 && errno != 0)
        first_stdout_error.compare_exchange_strong(none, errno);
}

bool close_stdout(int& error)
{
    error = first_stdout_error.load();
    bool failed = std::ferror(stdout) != 0;
    errno = 0;
    if (std::fflush(stdout) != 0) {
        failed = true;
        if (error == 0)
            error = errno;
    }
    // Everything is written by now: a descriptor that was never open
    // (a run with nothing to say, its output closed) lost nothing.
    errno = 0;
    if (std::fclose(stdout) != 0 && errno != EBADF) {
        failed = true;
        if (error == 0)
            error = errno;
    }
    return !failed;
}

} // namespace os
