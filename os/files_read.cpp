// The file layer's reading, on the standard library's streams over what
// each system's implementation opens and measures.
#include <cerrno>
#include <cstdio>

#include "os/files.h"
#include "os/files_system.h"

// A failure of one step, with the system's reason.
static FileError failed(const char* message)
{
    return FileError{message, errno};
}

static constexpr FileError READ{nullptr, 0};

FileError measure_file(const char* path, uint64_t& length)
{
    FILE* file = open_file_to_read(path);
    if (file == nullptr)
        return failed("File open error");
    length = length_of_open(file);
    if (std::fclose(file) != 0)
        return failed("File close error");
    return READ;
}

FileError read_file_into(const char* path, uint8_t* block, size_t length)
{
    FILE* file = open_file_to_read(path);
    if (file == nullptr)
        return failed("File open error");
    // The file may have changed since its size was taken; a block shorter
    // than the length the command works with would be read past its end.
    if (length_of_open(file) != length || std::fread(block, 1, length, file) != length) {
        FileError error = failed("File read error");
        std::fclose(file);
        return error;
    }
    if (std::fclose(file) != 0)
        return failed("File close error");
    return READ;
}

FileError read_whole_file(const char* path, std::vector<uint8_t>& data)
{
    FILE* file = open_file_to_read(path);
    if (file == nullptr)
        return failed("File open error");
    data.clear();
    uint8_t buffer[1 << 16];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        data.insert(data.end(), buffer, buffer + got);
    if (std::ferror(file)) {
        FileError error = failed("File read error");
        std::fclose(file);
        return error;
    }
    if (std::fclose(file) != 0)
        return failed("File close error");
    return READ;
}
