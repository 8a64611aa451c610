// File and memory helpers shared by both commands.
//
// Every helper except make_parent_dirs ends the process with status 1 after a
// fixed one-line message on standard output when it fails, so callers never
// see a failed allocation or a partial file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Prints `message` as one line on standard output and ends with status 1.
[[noreturn]] void fail(const char* message);

void* must_calloc(size_t count, size_t size);
void* must_realloc(void* block, size_t count, size_t size);

// Creates every directory named by a prefix of `path` that ends just before
// a slash or backslash; rewrites each backslash in `path` to a slash.
void make_parent_dirs(char* path);

// Byte length of the file at `path`; a length that cannot be taken comes
// back as SIZE_MAX, which every size limit rejects.
size_t file_size_of(const char* path);

// The whole file as a block of exactly `length` bytes (the length that
// file_size_of reported); the caller frees it.
uint8_t* load_file(const char* path, size_t length);

// Writes `length` bytes to `path` (separators rewritten in place). An existing
// regular file is replaced only once the new contents are completely written.
void save_file(char* path, const uint8_t* data, size_t length);

// For callers that go on after a failure: the step that failed (one of the
// messages above) and errno at that moment; message is null on success.
struct FileError {
    const char* message;
    int error;
};

// save_file's write, without creating directories or rewriting the path:
// the same safe replacement, reported instead of ending the process.
FileError write_file_safely(const char* path, const uint8_t* data, size_t length);

// The whole file at `path`, of any length, into `data`.
FileError read_whole_file(const char* path, std::vector<uint8_t>& data);
