// Reading a large input by mapping it into memory instead of copying it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/files.h"

namespace os {

// A file mapped into memory for reading; data is null when it is not.
struct MappedFile {
    const uint8_t* data = nullptr;
    size_t length = 0;
};

// Below this a read costs less than setting up a mapping.
constexpr size_t MAP_AT_LEAST = size_t(64) << 10;

// Maps exactly `length` bytes (the file's length) of the file at `path`,
// with read_file_into's failures. Only a regular file of at least
// MAP_AT_LEAST bytes is mapped: for anything else, or where the system
// refuses, `mapped` stays empty, nothing is left open, and the caller reads
// the file instead. One file at a time is mapped.
FileError map_file(const char* path, size_t length, MappedFile& mapped);

// True once another program has cut the mapped file short: the bytes it
// lost read as zeros (where the system lets a mapped file shrink), so what
// was read from them is not the file.
bool mapping_cut_short(const MappedFile& mapped);

void unmap_file(MappedFile& mapped);

} // namespace os
