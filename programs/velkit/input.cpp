#include "programs/velkit/input.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "codec/velpack.h"
#include "os/platform.h"

namespace velkit {

static std::string reason(const char* step, int error)
{
    return std::string(step) + ": " + platform::error_text(error);
}

// Reads until the end or until `cap` bytes are in; the block grows only for
// inputs of unknown length (pipes, devices).
static bool read_stream(FILE* file, uint64_t cap, Bytes& data)
{
    uint64_t length = 0;
    size_t got = 0;
    bool known = platform::regular_length(file, length);
    size_t chunk = size_t(1) << 20;
    data.resize(size_t(known ? std::min(length + 1, cap) : std::min<uint64_t>(chunk, cap)));
    for (;;) {
        if (got == data.size()) {
            if (data.size() >= cap)
                break;
            data.resize(size_t(std::min<uint64_t>(uint64_t(data.size()) * 2, cap)));
        }
        size_t n = std::fread(data.data() + got, 1, data.size() - got, file);
        got += n;
        if (n == 0)
            break;
    }
    data.resize(got);
    return !std::ferror(file);
}

bool read_input(const std::string& path, uint64_t limit, Bytes& data, bool& too_long,
                std::string& error)
{
    too_long = false;
    bool standard = path == "-";
    FILE* file = standard ? platform::binary_stdin() : platform::open_to_read(path);
    if (file == nullptr) {
        error = "cannot read it (" + reason("File open error", errno) + ")";
        return false;
    }
    uint64_t cap = limit == UINT64_MAX ? UINT64_MAX : limit + 1;
    bool ok = read_stream(file, cap, data);
    int read_errno = errno;
    if (!standard)
        std::fclose(file);
    if (!ok) {
        error = "cannot read it (" + reason("File read error", read_errno) + ")";
        return false;
    }
    too_long = data.size() > limit;
    return true;
}

std::string list_file_limit_text()
{
    return std::to_string(LIST_FILE_LIMIT >> 20) + " MiB";
}

bool read_list_file(const std::string& path, std::string& text, std::string& error)
{
    Bytes data;
    bool too_long = false;
    if (!read_input(path, LIST_FILE_LIMIT, data, too_long, error))
        return false;
    if (too_long) {
        error = "is over " + list_file_limit_text() + ", the most velkit reads of such a file";
        return false;
    }
    text.assign(data.begin(), data.end());
    return true;
}

// Reads data.size() - from bytes at `offset` + `from` into data[from...]; a
// short read means the file is shorter than it was.
static bool read_more(FILE* file, uint64_t offset, size_t from, Bytes& data)
{
    if (!platform::seek_to(file, offset + from))
        return false;
    size_t n = std::fread(data.data() + from, 1, data.size() - from, file);
    if (n != data.size() - from && !std::ferror(file))
        errno = EIO; // the file shrank while it was read
    return n == data.size() - from;
}

// Whether the walk of the stream at the start of `data` runs out of bytes
// before its end code, so that more of the file is needed.
static bool stream_goes_on(const Bytes& data)
{
    velpack::DecodeOptions embedded;
    embedded.embedded = true;
    velpack::CodeWalk walk(data.data(), data.size(), embedded);
    for (velpack::Code code; walk.next(code);) {
    }
    return walk.error() == velpack::Error::none &&
           (walk.warnings() & velpack::WARNING_NO_END_CODE) != 0;
}

bool read_stream_at(const std::string& path, uint64_t offset, Bytes& data, uint64_t& length,
                    std::string& error)
{
    data.clear();
    FILE* file = path == "-" ? nullptr : platform::open_to_read(path);
    if (path != "-" && file == nullptr) {
        error = "cannot read it (" + reason("File open error", errno) + ")";
        return false;
    }
    if (file == nullptr || !platform::regular_length(file, length)) {
        // A pipe or a device: its bytes come only in order.
        if (file != nullptr)
            std::fclose(file);
        bool too_long = false;
        if (!read_input(path, UINT64_MAX, data, too_long, error))
            return false;
        length = data.size();
        data.erase(data.begin(), data.begin() + std::ptrdiff_t(std::min<uint64_t>(offset, length)));
        return true;
    }
    bool ok = true;
    uint64_t rest = offset < length ? length - offset : 0;
    for (size_t window = size_t(std::min<uint64_t>(rest, 1 << 16)); ok && window > data.size();) {
        size_t had = data.size();
        data.resize(window);
        ok = read_more(file, offset, had, data);
        if (!stream_goes_on(data))
            break;
        window = size_t(std::min<uint64_t>(rest, uint64_t(window) * 4));
    }
    int read_errno = errno;
    std::fclose(file);
    if (!ok) {
        error = "cannot read it (" + reason("File read error", read_errno) + ")";
        return false;
    }
    return true;
}

bool read_range(const std::string& path, uint64_t offset, size_t size, Bytes& data,
                std::string& error)
{
    FILE* file = platform::open_to_read(path);
    if (file == nullptr) {
        error = "cannot read it (" + reason("File open error", errno) + ")";
        return false;
    }
    data.assign(size, 0);
    bool ok = read_more(file, offset, 0, data);
    int read_errno = errno;
    std::fclose(file);
    if (!ok)
        error = "cannot read it (" + reason("File read error", read_errno) + ")";
    return ok;
}

} // namespace velkit
