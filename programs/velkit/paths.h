// Paths as velkit handles them before any file is touched: their parts,
// names joined and normalized, and what tells two paths apart.
#pragma once

#include <string>
#include <vector>

#include "os/files.h"

namespace velkit {

bool ends_with(const std::string& text, const std::string& tail);

// The last part of a path, after its last separator.
std::string base_name(const std::string& path);

// The directory part of a path, before its last separator ("" when none).
std::string parent_of(const std::string& path);

// `name` below `dir`, with one separator between.
std::string join(const std::string& dir, const std::string& name);

// The parts of a path, without empty ones and ".".
std::vector<std::string> parts_of(const std::string& path);

// The same name with one slash between parts and no "." parts, so that two
// spellings of a path not yet made compare equal.
std::string normalized(const std::string& path);

// What tells paths apart: the file's identity where it exists, its
// directory's identity and its name where only the directory does, the
// normalized name otherwise.
struct PathKey {
    enum class Kind { file, in_directory, name };
    Kind kind = Kind::file;
    os::FileId id;
    std::string name;
    bool operator<(const PathKey& o) const;
    bool operator==(const PathKey& o) const { return !(*this < o) && !(o < *this); }
};

PathKey key_of(const std::string& path);

} // namespace velkit
