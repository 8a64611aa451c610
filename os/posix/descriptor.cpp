/*
 * Loops over write until the whole buffer is out, since one call may take fewer bytes than asked.
 */
#include "os/posix/descriptor.h"

#include <cerrno>

namespace os {

bool write_all(int fd, const uint8_t* data, size_t length)
{
    constexpr size_t CHUNK = size_t(1) << 30; // below every system's limit for one call
    while (length > 0) {
        ssize_t done = write(fd, data, length < CHUNK ? length : CHUNK);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        // After 10 of 30 bytes, the next turn asks for the remaining 20.
        data += done;
        length -= size_t(done);
    }
    return true;
}

} // namespace os
