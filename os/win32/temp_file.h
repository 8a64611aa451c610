// Temporary files on Windows: made beside the target, removed when the run
// is stopped (Ctrl+C, Ctrl+Break, the console closed) while they are being
// written, and moved over the target once complete.
#pragma once

#include <string>

#include <windows.h>

#include "os/files.h"
#include "os/win32/handle.h"

namespace os {

// The folder part of `path`, kept as a drive's or the root's own name.
std::wstring directory_of(const std::wstring& path);

// The file that a write to `path` really replaces: a symbolic link is
// followed to its final target, so the link itself survives.
std::wstring resolve_target(const std::wstring& path);

class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { discard(); }

    // Creates a new file in `directory`; false with the last error set.
    bool create(const std::wstring& directory);

    HANDLE handle() const { return file_.get(); }

    // Closes the written file and moves it over `target`, giving it an
    // existing target's attributes (hidden, system, archive...), as a mode
    // goes to the new file on POSIX; on any failure the temporary file is
    // gone and the target as it was.
    FileError commit(const std::wstring& target, DWORD attributes);

    // Removes the file, if it is still there.
    void discard();

private:
    Handle file_;
    std::wstring path_;
    struct TempSlot* slot_ = nullptr;
    bool exists_ = false;
};

} // namespace os
