// The file layer of both executables: measure, read, make directories and
// save safely. Every function reports its failure as a FileError (the fixed
// message of the step that failed, and the system's reason); none prints or
// ends the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One implementation per system: files_posix.cpp and files_win32.cpp.
// Paths are UTF-8 on every system; nothing outside these two files calls a
// system function.

// The step that failed ("File open error" ...) and errno at that moment;
// message is null on success.
struct FileError {
    const char* message;
    int error;
};

// Creates every directory named by a prefix of `path` that ends just before
// a slash or backslash; rewrites each backslash in `path` to a slash.
// Failures are ignored: a directory that is really missing shows up when the
// file is created.
void make_parent_dirs(char* path);

// The byte length of the file at `path`, taken from the open file; a length
// that cannot be taken comes back as UINT64_MAX.
FileError measure_file(const char* path, uint64_t& length);

// Reads exactly `length` bytes (the file's length) into `block`; a file of
// another length by now is "File read error".
FileError read_file_into(const char* path, uint8_t* block, size_t length);

// The whole file at `path`, of any length, into `data`.
FileError read_whole_file(const char* path, std::vector<uint8_t>& data);

// Writes `length` bytes to `path`. An existing regular file is replaced only
// once the new contents are completely written; on failure it is untouched.
FileError write_file_safely(const char* path, const uint8_t* data, size_t length);

// The program's arguments, its name first, in UTF-8: on Windows taken from
// the wide (UTF-16) command line, with wildcard patterns expanded as a POSIX
// shell would have; elsewhere argv as it is.
std::vector<std::string> program_arguments(int argc, char** argv);

// Makes standard output pass bytes unchanged (no line-end translation on
// Windows) and a Windows console show them as UTF-8. Called once at start.
void prepare_standard_output();
