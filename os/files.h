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

// A file mapped into memory for reading; data is null when it is not.
struct MappedFile {
    const uint8_t* data = nullptr;
    size_t length = 0;
    void* system = nullptr; // what the system needs to unmap it
};

// Maps exactly `length` bytes (the file's length) of the file at `path`,
// with read_file_into's failures. Only a regular file of at least
// MAP_AT_LEAST bytes is mapped: for anything else, or where the system
// refuses, `mapped` stays empty, nothing is left open, and the caller reads
// the file instead. One file at a time is mapped.
constexpr size_t MAP_AT_LEAST = size_t(64) << 10; // below it a read costs less
FileError map_file(const char* path, size_t length, MappedFile& mapped);

// True once another program has cut the mapped file short: the bytes it
// lost read as zeros (where the system lets a mapped file shrink), so what
// was read from them is not the file.
bool mapping_cut_short(const MappedFile& mapped);

void unmap_file(MappedFile& mapped);

// The whole file at `path`, of any length, into `data`.
FileError read_whole_file(const char* path, std::vector<uint8_t>& data);

// Writes `length` bytes to `path`. An existing regular file is replaced only
// once the new contents are completely written; on failure it is untouched.
FileError write_file_safely(const char* path, const uint8_t* data, size_t length);

// A save whose contents come in pieces. Where write_file_safely would write
// a temporary file beside the target and then put it in the target's place,
// begin_streamed_save makes that file and the pieces go to it as they come;
// anywhere else (in place, a device, no temporary possible) it gives null,
// having changed nothing, and the caller holds the contents whole for
// write_file_safely. The directories on the way must exist already.
struct StreamedSave;
StreamedSave* begin_streamed_save(const char* path);

// Appends a piece. The first failure is kept ("File write error", as the
// whole write would have failed) and later pieces are dropped.
void streamed_write(StreamedSave* save, const uint8_t* data, size_t length);

// Closes the temporary file and puts it in the target's place, or removes
// it and gives the first failure; the save is gone either way.
FileError finish_streamed_save(StreamedSave* save);

// Removes the temporary file; the target stays as it was.
void abandon_streamed_save(StreamedSave* save);

// The program's arguments, its name first, in UTF-8: on Windows taken from
// the wide (UTF-16) command line, with wildcard patterns expanded as a POSIX
// shell would have; elsewhere argv as it is.
std::vector<std::string> program_arguments(int argc, char** argv);

// Makes standard output pass bytes unchanged (no line-end translation on
// Windows) and a Windows console show them as UTF-8. Called once at start.
void prepare_standard_output();
