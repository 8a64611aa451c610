// Writing a job's output: a file, saved safely, or standard output in binary.
#pragma once

#include <cstdint>
#include <string>

namespace velkit {

// Writes the bytes to `path` ("-": standard output), making the directories
// on its way; an existing file is replaced only once the new one is whole.
bool write_output(const std::string& path, const uint8_t* data, size_t size, std::string& error);

// Why nothing is written to `path`, or "" when it may be: a directory, or
// any name already there (a link, a FIFO, a device as well) without `force`.
// Standard output ("-") is never refused here.
std::string output_refusal(const std::string& path, bool force);

} // namespace velkit
