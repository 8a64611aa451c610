// Measuring and reading a whole file, the same on every system, on the
// standard library's streams over what each side opens and measures.
#include <cerrno>
#include <cstdio>

#include "os/files.h"

namespace os {

FileError failed_step(const char* message)
{
    return FileError{message, errno};
}

FileError measure_file(const char* path, uint64_t& length)
{
    FILE* file = open_to_read(path);
    if (file == nullptr)
        return failed_step("File open error");
    length = length_of_open(file);
    if (std::fclose(file) != 0)
        return failed_step("File close error");
    return NO_FILE_ERROR;
}

FileError read_file_into(const char* path, uint8_t* block, size_t length)
{
    FILE* file = open_to_read(path);
    if (file == nullptr)
        return failed_step("File open error");
    // The file may have changed since its size was taken; a block shorter
    // than the length the command works with would be read past its end.
    if (length_of_open(file) != length || std::fread(block, 1, length, file) != length) {
        FileError error = failed_step("File read error");
        std::fclose(file);
        return error;
    }
    if (std::fclose(file) != 0)
        return failed_step("File close error");
    return NO_FILE_ERROR;
}

} // namespace os
