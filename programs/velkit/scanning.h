// `velkit scan`: the streams inside archives and disc images, as a table or
// JSON, and the reading of that JSON back for `--from-scan`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "programs/velkit/options.h"

namespace velkit {

// Scans every image in turn, each on --jobs threads; the exit status is the
// worst of them.
int scan_images(const Options& options);

// A stream a scan reported.
struct ScannedStream {
    std::string image; // the path as the scan was given it
    uint64_t offset = 0;
    uint64_t stream_bytes = 0; // 0 where the file does not say
};

// The streams in the saved output of `velkit scan --json` (or a script's
// filtered copy of it), in its order; false with `error` when it cannot be
// read or holds no scan.
bool read_scan(const std::string& path, std::vector<ScannedStream>& streams, std::string& error);

} // namespace velkit
