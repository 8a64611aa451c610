// `velkit disc ...`: the files of a disc image by name. list shows them,
// extract writes them out, check reads every sector's EDC and ECC, scan
// finds the streams inside each file as its contiguous bytes.
#pragma once

#include <string>

#include "programs/velkit/input.h"
#include "programs/velkit/options.h"

namespace velkit {

int disc_list(const Options& options);
int disc_extract(const Options& options);
int disc_check(const Options& options);
int disc_scan(const Options& options);
int disc_replace(const Options& options);
int disc_rollback(const Options& options);

// Replaces the file `path` of the disc image `image` by `content`, through
// the safe save of each changed image file, only in place (same sectors or
// fewer: a stream written into a file of the disc keeps its size). False with
// the reason, nothing written, when it cannot be.
bool replace_disc_file(const std::string& image, const std::string& path, Bytes content,
                       std::string& why);

// The bytes of the file `path` inside the disc image `image`: all of them,
// or those from `offset` on (`embedded`), as far as its end; `length` is the
// whole file's. False with the reason when they cannot be read.
bool read_disc_file(const std::string& image, const std::string& path, bool embedded,
                    uint64_t offset, Bytes& data, uint64_t& length, std::string& why);

// What the commands that work on streams read: the file itself, or the
// file `disc_file` inside the disc image `file` ("" for none).
bool read_source(const std::string& file, const std::string& disc_file, uint64_t pipe_limit,
                 Bytes& data, bool& too_long, std::string& why);
bool read_source_at(const std::string& file, const std::string& disc_file, uint64_t offset,
                    Bytes& data, uint64_t& length, std::string& why);

// The path of the file `path` as the disc image `image` records it, or
// `path` as it is when it cannot be found there.
std::string disc_path_of(const std::string& image, const std::string& path);

// Whether a path on a disc stays below the folder it is written to: no
// part of it "..", "." or empty (the library leaves such records out; an
// output is never named by one all the same).
bool stays_below(const std::string& disc_path);

// "'game.bin'", or "'game.bin' /DATA/FIELD.BIN" for a file of the disc.
std::string input_name(const std::string& file, const std::string& disc_file);

} // namespace velkit
