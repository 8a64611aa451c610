// The helpers of the velpack command: each one that fails prints its fixed
// one-line message on standard output and ends the process with status 1,
// so the commands never see a failed allocation or a partial file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/files.h"
#include "os/mapping.h"
#include "os/save.h"

// Prints `message` as one line on standard output and ends with status 1.
[[noreturn]] void fail(const char* message);

void* must_calloc(size_t count, size_t size);

// Byte length of the file at `path`; a length that cannot be taken comes
// back as SIZE_MAX, which every size limit rejects.
size_t file_size_of(const char* path);

// The whole file as a block of exactly `length` bytes (the length that
// file_size_of reported); the caller frees it.
uint8_t* load_file(const char* path, size_t length);

// The whole file of exactly `length` bytes, mapped where it can be, else
// read as load_file reads it; with load_file's failures.
struct Input {
    const uint8_t* data;
    uint8_t* block; // the block read, or null for a mapped file
    os::MappedFile mapped;
};
Input load_input(const char* path, size_t length);

// True when another program cut the mapped file short while it was read:
// what was read is not the file ("File read error").
bool input_cut_short(const Input& input);

void release_input(Input& input);

// Writes `length` bytes to `path` (separators rewritten in place), making
// the directories on the way. An existing regular file is replaced only once
// the new contents are completely written.
void save_file(char* path, const uint8_t* data, size_t length);

// Puts a save made in pieces in its target's place, or ends with its
// failure.
void finish_save(os::StreamedSavePtr save);
