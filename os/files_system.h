// What the reading functions of the file layer (files_read.cpp, the same on
// every system) need from each system's implementation.
#pragma once

#include <cstdint>
#include <cstdio>

// Opens `path` for binary reading, or gives null with errno set; a
// directory is not a file to read.
FILE* open_file_to_read(const char* path);

// The byte length of an open file, or UINT64_MAX when it cannot be taken.
uint64_t length_of_open(FILE* file);
