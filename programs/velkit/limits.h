// How much of a pipe or a device velkit reads. A file is read as it is,
// whatever its size; bytes that come only in order, with no length to take
// (standard input, /dev/zero, a FIFO), are read as far as the command can
// use them, and an input that goes on past that is its file's error.
#pragma once

#include <cstdint>
#include <string>

#include "codec/velpack.h"

namespace velkit {

// A stream: the longest one of the most content the encoders take.
constexpr uint64_t STREAM_READ_LIMIT = velpack::MAX_STREAM_SIZE;

// An image (for scan, and the bytes before an --offset): 1 GiB, above any
// CD image with its raw sectors (under 900 MB). A larger one is read from a
// file.
constexpr uint64_t IMAGE_READ_LIMIT = uint64_t(1) << 30;

// The error of a pipe or device that goes on past `limit`, the most read of
// `what` ("a stream", "an image").
std::string past_read_limit(uint64_t limit, const char* what);

// The paragraph of the help that says both limits.
std::string read_limits_text();

} // namespace velkit
