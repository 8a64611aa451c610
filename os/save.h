// Writing files so that nothing the user has is lost: a whole save that
// replaces a file only once the new contents are complete, a save whose
// contents come in pieces, and a write at an offset inside an existing file.
// Temporary files still being written are removed when the run is stopped
// (Ctrl+C, SIGTERM, the console closed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "os/files.h"

namespace os {

// Writes `length` bytes to `path`. An existing regular file is replaced only
// once the new contents are completely written; on failure it is untouched.
FileError write_file_safely(const char* path, const uint8_t* data, size_t length);

// A save whose contents come in pieces. Where write_file_safely would write
// a temporary file beside the target and then put it in the target's place,
// begin_streamed_save makes that file and the pieces go to it as they come;
// anywhere else (in place, a device, no temporary possible) it gives null,
// having changed nothing, and the caller holds the contents whole for
// write_file_safely. The directories on the way must exist already. A save
// let go without finish_streamed_save is abandoned: its temporary file goes
// and the target stays as it was.
struct StreamedSave;
struct AbandonSave {
    void operator()(StreamedSave* save) const;
};
using StreamedSavePtr = std::unique_ptr<StreamedSave, AbandonSave>;

StreamedSavePtr begin_streamed_save(const char* path);

// Appends a piece. The first failure is kept ("File write error", as the
// whole write would have failed) and later pieces are dropped.
void streamed_write(StreamedSave& save, const uint8_t* data, size_t length);

// Closes the temporary file and puts it in the target's place, or removes
// it and gives the first failure.
FileError finish_streamed_save(StreamedSavePtr save);

// Why write_in_place failed: the step ("File open error" ...), the errno it
// gave, and how many bytes from the offset on were written before it (all of
// them when flushing them to the disk failed).
struct WriteFailure {
    const char* step = nullptr;
    int error = 0;
    size_t written = 0;

    // Records the failure; false, for `return failure.set(...)`.
    bool set(const char* failed_step, int failed_error, size_t bytes_written)
    {
        step = failed_step;
        error = failed_error;
        written = bytes_written;
        return false;
    }
};

// Writes `size` bytes at `offset` into the existing regular file at `path`
// and returns once they are on the disk. The file keeps its length: it is
// never truncated, and a write that would reach past its end is refused
// (EINVAL) before anything is written.
bool write_in_place(const std::string& path, uint64_t offset, const uint8_t* data, size_t size,
                    WriteFailure& failure);

} // namespace os
