// The helpers of the velpack command: each one that fails prints its fixed
// one-line message on standard output and ends the process with status 1,
// so the commands never see a failed allocation or a partial file.
#pragma once

#include <cstddef>
#include <cstdint>

// Prints `message` as one line on standard output and ends with status 1.
[[noreturn]] void fail(const char* message);

void* must_calloc(size_t count, size_t size);

// Byte length of the file at `path`; a length that cannot be taken comes
// back as SIZE_MAX, which every size limit rejects.
size_t file_size_of(const char* path);

// The whole file as a block of exactly `length` bytes (the length that
// file_size_of reported); the caller frees it.
uint8_t* load_file(const char* path, size_t length);

// Writes `length` bytes to `path` (separators rewritten in place), making
// the directories on the way. An existing regular file is replaced only once
// the new contents are completely written.
void save_file(char* path, const uint8_t* data, size_t length);
