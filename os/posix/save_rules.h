// What the whole save and the streamed save share on POSIX: the questions
// that decide whether a target is replaced through a temporary file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/stat.h>

#include "os/posix/descriptor.h"

namespace os {

// The process's file-size limit (UINT64_MAX when there is none). A write
// past it would fail part way, or end the process on SIGXFSZ, so it is
// refused before anything is touched.
uint64_t file_size_limit();

// The last name of `path`.
std::string name_in_directory(const std::string& path);

// Opens the directory that holds `path` ("." when it names none); not open,
// with errno set, when it cannot be.
Descriptor open_directory_of(const std::string& path);

// The file that a write to `path` really replaces: a symbolic link is
// followed, so the link itself survives. Empty when it cannot be resolved.
std::string resolve_target(const char* path);

// Gives the new file the target's owner, group and mode (owner and group
// first: changing them clears the set-user-ID and set-group-ID bits). False
// when the new file cannot have them, as for a file of another user.
bool keep_owner_and_mode(int fd, const struct stat& target);

} // namespace os
