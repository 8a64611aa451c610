// What velkit needs from the operating system beyond the file layer of
// os/files.h: names as the system takes them, file identity, directories,
// the standard streams in binary, and the terminal. One implementation per
// system (platform_posix.cpp, platform_win32.cpp); nothing else in velkit
// calls a system function. Paths are UTF-8.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// The program's arguments after its name, in UTF-8 (on Windows taken from
// the wide command line, whatever the code page).
std::vector<std::string> arguments(int argc, char** argv);

// Makes the console show the UTF-8 that velkit prints (Windows); call once
// at start.
void use_utf8_output();

// Whether the system takes `c` as a separator in a path: '/' on POSIX, '/'
// and '\' on Windows.
bool is_separator(char c);

// Whether `path` is absolute (or, on Windows, names a drive or a share).
bool is_absolute(const std::string& path);

enum class PathKind { missing, regular, directory, other };

// What `path` names, following symbolic links.
PathKind kind_of(const std::string& path);

// Whether `path` is a symbolic link itself (a walk does not descend into one).
bool is_link(const std::string& path);

// What tells two names of one file apart from two files: device and inode
// on POSIX, volume and file index on Windows.
struct FileId {
    uint64_t device = 0;
    uint64_t file = 0;
    bool operator==(const FileId& o) const { return device == o.device && file == o.file; }
    bool operator<(const FileId& o) const
    {
        return device != o.device ? device < o.device : file < o.file;
    }
};

// The identity of the file at `path`; false when there is none to take.
bool file_id(const std::string& path, FileId& id);

// Opens a file for binary reading; null with errno set (EISDIR for a
// directory).
FILE* open_to_read(const std::string& path);

// The length of an open regular file; false for a pipe, a device or a
// terminal, whose length is only known once read.
bool regular_length(FILE* file, uint64_t& length);

// Moves an open file to `offset` bytes from its start, past 2 GiB as well
// (a disc image); false with errno set.
bool seek_to(FILE* file, uint64_t offset);

// Why write_in_place failed: the step ("File open error" ...), the errno it
// gave, and how many bytes from the offset on were written before it (all of
// them when flushing them to the disk failed).
struct WriteFailure {
    const char* step = nullptr;
    int error = 0;
    size_t written = 0;
};

// Writes `size` bytes at `offset` into the existing regular file at `path`
// and returns once they are on the disk (fsync). The file keeps its length:
// it is never truncated, and a write that would reach past its end is
// refused (EINVAL) before anything is written.
bool write_in_place(const std::string& path, uint64_t offset, const uint8_t* data, size_t size,
                    WriteFailure& failure);

// Standard input and output, switched to binary.
FILE* binary_stdin();
FILE* binary_stdout();

// Creates `dir` and every missing directory above it. Failures are left to
// show when a file is created there.
void make_directories(const std::string& dir);

// The names in a directory, without "." and "..", sorted by their bytes;
// false with errno set when it cannot be read.
bool list_directory(const std::string& dir, std::vector<std::string>& names);

// Whether `stream` is a terminal, and its width in columns (0: unknown).
bool is_terminal(FILE* stream);
unsigned terminal_width(FILE* stream);

// The system's words for an errno value.
std::string error_text(int error);

// When the console window was opened for this run alone (files dropped on
// the program in Windows' Explorer), waits for a key so that the user can
// read the report before it closes. Does nothing elsewhere.
void hold_console_window();

} // namespace platform
