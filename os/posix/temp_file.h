// A temporary file being written beside its target, named relative to an
// open handle of their directory (so that its path is never longer than the
// target's), removed on a signal while it is written and, unless committed,
// when its owner goes.
#pragma once

#include <string>

#include <sys/types.h>

#include "os/files.h"
#include "os/posix/cleanup.h"
#include "os/posix/descriptor.h"

namespace os {

class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { discard(); }

    // Creates a new file in `directory`, which it keeps open, with `mode`
    // (less the umask); false with errno set.
    bool create(Descriptor directory, mode_t mode);

    int fd() const { return fd_.get(); }

    // Closes the written file and renames it to `name` in the same
    // directory; on any failure the temporary file is gone.
    FileError commit(const std::string& name);

    // Removes the file, if it is still there.
    void discard();

private:
    Descriptor directory_;
    Descriptor fd_;
    char name_[TEMP_NAME_SIZE] = {};
    TempSlot* slot_ = nullptr;
    bool exists_ = false;
};

} // namespace os
