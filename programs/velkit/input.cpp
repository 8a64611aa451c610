#include "programs/velkit/input.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "codec/velpack.h"
#include "os/console.h"
#include "os/files.h"
#include "programs/velkit/limits.h"

namespace velkit {

static std::string reason(const char* step, int error)
{
    return std::string(step) + ": " + os::error_text(error);
}

// Reads until the end or until `cap` bytes are in. A regular file is read
// into one block of its length and one byte more; the bytes past that (a
// file that grew, or one that says 0 as /proc's do) and those of unknown
// length (pipes, devices) come in pieces joined at the end, so that no block
// is copied as it grows.
static bool read_stream(FILE* file, uint64_t cap, Bytes& data)
{
    uint64_t length = 0;
    size_t got = 0;
    if (os::regular_length(file, length)) {
        data.resize(size_t(std::min(length + 1, cap)));
        for (size_t n = 1; got < data.size() && n != 0; got += n)
            n = std::fread(data.data() + got, 1, data.size() - got, file);
        if (got < data.size() || got >= cap || std::ferror(file)) {
            data.resize(got);
            return !std::ferror(file);
        }
    }
    data.resize(got);
    std::vector<Bytes> pieces;
    uint64_t total = got;
    for (size_t piece = size_t(1) << 20; total < cap; piece = std::min<size_t>(piece * 2, size_t(64) << 20)) {
        pieces.emplace_back(size_t(std::min<uint64_t>(piece, cap - total)));
        Bytes& last = pieces.back();
        size_t n = std::fread(last.data(), 1, last.size(), file);
        last.resize(n);
        total += n;
        if (n == 0 || std::ferror(file))
            break;
    }
    data.reserve(size_t(total));
    for (Bytes& p : pieces) {
        data.insert(data.end(), p.begin(), p.end());
        Bytes().swap(p);
    }
    return !std::ferror(file);
}

static bool read_limited(const std::string& path, uint64_t limit, uint64_t pipe_limit, Bytes& data,
                         bool& too_long, std::string& error)
{
    too_long = false;
    bool standard = path == "-";
    FILE* file = standard ? os::binary_stdin() : os::open_to_read(path);
    if (file == nullptr) {
        error = "cannot read it (" + reason("File open error", errno) + ")";
        return false;
    }
    uint64_t length = 0;
    if (!os::regular_length(file, length))
        limit = std::min(limit, pipe_limit);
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

bool read_input(const std::string& path, uint64_t limit, Bytes& data, bool& too_long,
                std::string& error)
{
    return read_limited(path, limit, UINT64_MAX, data, too_long, error);
}

bool read_whole(const std::string& path, uint64_t pipe_limit, Bytes& data, bool& too_long,
                std::string& error)
{
    return read_limited(path, UINT64_MAX, pipe_limit, data, too_long, error);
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
    if (!os::seek_to(file, offset + from))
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

// Skips `count` bytes of a pipe or device, as far as it goes; how many.
static uint64_t skip_in_order(FILE* file, uint64_t count)
{
    Bytes scrap(size_t(1) << 16);
    uint64_t skipped = 0;
    for (size_t n = 1; skipped < count && n != 0; skipped += n)
        n = std::fread(scrap.data(), 1, size_t(std::min<uint64_t>(scrap.size(), count - skipped)), file);
    return skipped;
}

// read_stream_at on bytes that come only in order: the bytes before
// `offset` are skipped, as far as an image is read, and the stream's in
// growing windows, as far as the longest stream. `length` is what has come.
static bool read_stream_in_order(FILE* file, uint64_t offset, Bytes& data, uint64_t& length,
                                 std::string& error)
{
    length = skip_in_order(file, std::min(offset, IMAGE_READ_LIMIT + 1));
    bool ok = !std::ferror(file);
    if (ok && length > IMAGE_READ_LIMIT) {
        error = past_read_limit(IMAGE_READ_LIMIT, "an image");
        return false;
    }
    for (size_t window = size_t(1) << 16; ok && length == offset;) {
        size_t had = data.size();
        data.resize(window);
        size_t n = std::fread(data.data() + had, 1, window - had, file);
        data.resize(had + n);
        ok = !std::ferror(file);
        if (n < window - had || !stream_goes_on(data))
            break;
        if (data.size() > STREAM_READ_LIMIT) {
            error = past_read_limit(STREAM_READ_LIMIT, "a stream");
            return false;
        }
        window = size_t(std::min<uint64_t>(uint64_t(window) * 4, STREAM_READ_LIMIT + 1));
    }
    if (!ok) {
        error = "cannot read it (" + reason("File read error", errno) + ")";
        return false;
    }
    length += data.size();
    return true;
}

bool read_stream_at(const std::string& path, uint64_t offset, Bytes& data, uint64_t& length,
                    std::string& error)
{
    data.clear();
    FILE* file = path == "-" ? nullptr : os::open_to_read(path);
    if (path != "-" && file == nullptr) {
        error = "cannot read it (" + reason("File open error", errno) + ")";
        return false;
    }
    if (file == nullptr || !os::regular_length(file, length)) {
        // A pipe or a device: its bytes come only in order.
        bool ok = read_stream_in_order(file == nullptr ? os::binary_stdin() : file, offset, data,
                                       length, error);
        if (file != nullptr)
            std::fclose(file);
        return ok;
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
    FILE* file = os::open_to_read(path);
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
