// Reading a job's input: a file, or standard input in binary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velkit {

using Bytes = std::vector<uint8_t>;

// The most velkit reads of a file that lists its work (--from-scan,
// --budgets): a scan of a full disc image at sector alignment fits many
// times over, and a larger file is refused before it takes the memory.
const uint64_t LIST_FILE_LIMIT = uint64_t(64) << 20;

// "64 MiB" (LIST_FILE_LIMIT), for messages and the help.
std::string list_file_limit_text();

// Reads a file that lists work, at most LIST_FILE_LIMIT bytes of it; false
// with `error` set when it cannot be read or is longer.
bool read_list_file(const std::string& path, std::string& text, std::string& error);

// Reads `path` ("-": standard input) into `data`, at most `limit` bytes: a
// longer input sets `too_long` and keeps only limit + 1 bytes, so that
// /dev/zero or a disc image costs no more than that. A regular file's bytes
// are read into one block of its size, never grown. False with `error` set
// when it cannot be read.
bool read_input(const std::string& path, uint64_t limit, Bytes& data, bool& too_long,
                std::string& error);

// Reads `path` ("-": standard input) into `data`: a regular file whole, a
// pipe or a device (whose length is known only once read) up to
// `pipe_limit` bytes, past which `too_long` is set as by read_input.
bool read_whole(const std::string& path, uint64_t pipe_limit, Bytes& data, bool& too_long,
                std::string& error);

// The bytes of `path` ("-": standard input) from `offset` on, as far as the
// stream that starts there reaches: a regular file is read in growing windows
// until a walk of the stream meets its end code, its damage or the file's
// end, so that a stream inside a disc image costs the memory of the stream
// alone. A pipe or a device is read so as well, as far as limits.h says. `length` is the whole file's; `data` is left empty when `offset`
// lies at or past its end. False with `error` set when it cannot be read.
bool read_stream_at(const std::string& path, uint64_t offset, Bytes& data, uint64_t& length,
                    std::string& error);

// `size` bytes of the regular file `path` from `offset` on, all of them or
// false with `error` set.
bool read_range(const std::string& path, uint64_t offset, size_t size, Bytes& data,
                std::string& error);

} // namespace velkit
