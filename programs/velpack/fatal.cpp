/*
 * Turns failed allocations and failed file calls of the os layer into one printed line and exit
 * status 1. An input is measured first, then mapped or read at that length; after use it is
 * checked for having been cut short, then released. Output is saved as one block or finished as a
 * streamed save.
 */
#include "programs/velpack/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <utility>


void fail(const char* message)
{
    std::printf("%s\n", message);
    std::fflush(stdout);
    std::exit(1);
}

void* must_calloc(size_t count, size_t size)
{
    // A zero-byte request is valid (an empty input file) and must not look
    // like a failure when calloc answers it with a null pointer.
    void* block = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    if (block == nullptr)
        fail("Memory error");
    return block;
}

namespace {

void fail_on(const os::FileError& error)
{
    if (error.message != nullptr)
        fail(error.message);
}

} // namespace

size_t file_size_of(const char* path)
{
    uint64_t length = 0;
    fail_on(os::measure_file(path, length));
    // With a 32-bit size_t, a bare cast would wrap a 5 GiB length to 1 GiB; clamping keeps it at
    // the top of the range.
    return length > SIZE_MAX ? SIZE_MAX : size_t(length);
}

uint8_t* load_file(const char* path, size_t length)
{
    auto* block = static_cast<uint8_t*>(must_calloc(length, 1));
    fail_on(os::read_file_into(path, block, length));
    return block;
}

Input load_input(const char* path, size_t length)
{
    Input input{nullptr, nullptr, os::MappedFile()};
    fail_on(os::map_file(path, length, input.mapped));
    // Null data without an error means the file was not mapped, so it is read into an owned block
    // instead.
    if (input.mapped.data != nullptr) {
        input.data = input.mapped.data;
    } else {
        input.block = load_file(path, length);
        input.data = input.block;
    }
    return input;
}

bool input_cut_short(const Input& input)
{
    return os::mapping_cut_short(input.mapped);
}

void release_input(Input& input)
{
    os::unmap_file(input.mapped);
    std::free(input.block);
    input = Input{nullptr, nullptr, os::MappedFile()};
}

void save_file(char* path, const uint8_t* data, size_t length)
{
    os::make_parent_dirs(path);
    fail_on(os::write_file_safely(path, data, length));
}

void finish_save(os::StreamedSavePtr save)
{
    fail_on(os::finish_streamed_save(std::move(save)));
}
