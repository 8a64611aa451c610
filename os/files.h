// Files as both programs use them: measuring and reading, what a name
// names, directories. Paths are UTF-8 on every system. One interface; the
// POSIX side is in posix/, the Windows side in win32/, and nothing outside
// os/ calls a system function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace os {

// The step that failed ("File open error" ...) and the errno value that
// says why; message is null when nothing failed.
struct FileError {
    const char* message;
    int error;
};

constexpr FileError NO_FILE_ERROR{nullptr, 0};

// The step that failed, with errno as it is now for its reason.
FileError failed_step(const char* message);

// The byte length of the file at `path`, taken from the open file; a length
// that cannot be taken comes back as UINT64_MAX.
FileError measure_file(const char* path, uint64_t& length);

// Reads exactly `length` bytes (the file's length) into `block`; a file of
// another length by now is "File read error".
FileError read_file_into(const char* path, uint8_t* block, size_t length);

// Opens a file for binary reading; null with errno set (EISDIR for a
// directory, which is not a file to read).
FILE* open_to_read(const std::string& path);

// The length of an open regular file; false for a pipe, a device or a
// terminal, whose length is only known once read.
bool regular_length(FILE* file, uint64_t& length);

// The length of any open file: a regular file's, else as far as the file
// seeks; UINT64_MAX when it cannot be taken.
uint64_t length_of_open(FILE* file);

// Moves an open file to `offset` bytes from its start, past 2 GiB as well
// (a disc image); false with errno set.
bool seek_to(FILE* file, uint64_t offset);

// A file opened for reading at any offset, from several threads at once
// (a disc image read sector by sector).
class RandomAccessFile {
public:
    // Opens a regular file; null with errno set (EISDIR for a directory,
    // EINVAL for a pipe or a device, which cannot be read at an offset).
    static std::unique_ptr<RandomAccessFile> open(const std::string& path);
    ~RandomAccessFile();
    RandomAccessFile(const RandomAccessFile&) = delete;
    RandomAccessFile& operator=(const RandomAccessFile&) = delete;

    uint64_t size() const { return size_; }
    // Exactly `length` bytes at `offset`; false with errno set.
    bool read_at(uint64_t offset, uint8_t* out, size_t length) const;

private:
    RandomAccessFile(intptr_t handle, uint64_t size) : handle_(handle), size_(size) {}
    intptr_t handle_; // a descriptor on POSIX, a HANDLE on Windows
    uint64_t size_;
};

// A regular file changed where it is (a disc image written in place, an
// undo journal put back): writes at any offset, its length set, its bytes
// flushed to the disk. Failures give false with errno set.
class WritableFile {
public:
    // Opens an existing regular file for reading and writing; never creates
    // or truncates one.
    static std::unique_ptr<WritableFile> open(const std::string& path);
    ~WritableFile();
    WritableFile(const WritableFile&) = delete;
    WritableFile& operator=(const WritableFile&) = delete;

    // Its length now.
    bool size(uint64_t& length) const;
    // All `length` bytes at `offset`, which may lie past the end (it grows).
    bool write_at(uint64_t offset, const uint8_t* data, size_t length);
    // Takes the disk space for the file to reach `length` bytes, so that
    // a full disk fails here rather than part way through the writes; true
    // without reserving where the system cannot.
    bool reserve(uint64_t length);
    // Cuts or extends it to `length` bytes.
    bool resize(uint64_t length);
    // Returns once every byte written is on the disk.
    bool sync();
    // Takes the file for this run alone, for as long as it is open, so that
    // another run does not take a journal being written for one to undo;
    // false with EWOULDBLOCK where another run holds it. (On Windows the
    // file is open to no other writer already.)
    bool take_alone();

private:
    explicit WritableFile(intptr_t handle) : handle_(handle) {}
    intptr_t handle_; // a descriptor on POSIX, a HANDLE on Windows
};

// Writes a file that does not exist yet (EEXIST otherwise) and returns once
// it and its name in the folder are on the disk. On failure no file is left
// under the name, as far as the system lets it be removed.
bool write_new_durably(const std::string& path, const uint8_t* data, size_t length);

// Removes a file and returns once the removal is on the disk.
bool remove_durably(const std::string& path);

enum class PathKind { missing, regular, directory, other };

// What `path` names, following symbolic links.
PathKind kind_of(const std::string& path);

// Whether `path` is a symbolic link itself (a walk does not descend into one).
bool is_link(const std::string& path);

// Whether anything at all has the name `path`: a file of any kind, a
// directory, or a symbolic link itself, dangling or not. An output name that
// is taken is not written without -f: a write would follow the link, or wait
// on a FIFO.
bool name_taken(const std::string& path);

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

// Whether the system takes `c` as a separator in a path: '/' on POSIX, '/'
// and '\' on Windows.
bool is_separator(char c);

// The separator a path is shown with: '/' on POSIX, '\' on Windows, where
// a name joined with '/' would read as two conventions at once.
char shown_separator();

// Whether `path` is absolute (or, on Windows, names a drive or a share).
bool is_absolute(const std::string& path);

// Creates every directory named by a prefix of `path` that ends just before
// a slash or backslash, and rewrites each backslash in `path` to a slash.
// Failures are ignored: a directory that is really missing shows up when the
// file is created.
void make_parent_dirs(char* path);

// Creates `dir` and every missing directory above it, splitting only where
// the system sees a separator. Failures are left to show when a file is
// created there.
void make_directories(const std::string& dir);

// The names in a directory, without "." and "..", sorted by their bytes;
// false with errno set when it cannot be read.
bool list_directory(const std::string& dir, std::vector<std::string>& names);

// The names a file argument stands for. On Windows, where the shell leaves
// patterns to the program, a last part with * or ? is matched against the
// names in its directory (sorted by their bytes, "." and ".." left out);
// false when nothing matches. Elsewhere the shell has expanded them: the
// argument comes back alone, as typed.
bool matching_files(const std::string& argument, std::vector<std::string>& names);

// The system's words for an errno value.
std::string error_text(int error);

} // namespace os
