/*
 * Puts the pipe and device limits into words: the error for an input that runs past its limit, and
 * the help paragraph that states both limits.
 */
#include "programs/velkit/limits.h"

#include "codec/velpack.h"
#include "programs/velkit/report.h"

namespace velkit {

std::string past_read_limit(uint64_t limit, const char* what)
{
    return "read from a pipe or device, it goes on past " + bytes(limit) +
           ", the most velkit reads of " + what + " there (save it to a file)";
}

std::string read_limits_text()
{
    // The 1 GiB here is typed by hand, so change it together with IMAGE_READ_LIMIT.
    return "From a pipe or a device (standard input, a FIFO, /dev/...), velkit reads a\n"
           "stream up to " + bytes(STREAM_READ_LIMIT) + " (the longest stream of " +
           std::to_string(velpack::MAX_PLAIN_SIZE) + " bytes of\n"
           "content) and an image up to " + bytes(IMAGE_READ_LIMIT) + " (1 GiB); an input that goes on\n"
           "past that is its file's error. Files are read whatever their size.\n";
}

} // namespace velkit
