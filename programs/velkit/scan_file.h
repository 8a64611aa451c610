// Reading a saved scan back for `--from-scan`: the output of `velkit scan
// --json` as it was written or as a script has filtered it (any spacing,
// one object a line, one pretty-printed document, or a list of objects).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velkit {

// A stream a scan reported.
struct ScannedStream {
    std::string image; // the path as the scan was given it
    std::string path;  // the file inside the disc image that a disc scan read, or ""
    uint64_t offset = 0;
    uint64_t stream_bytes = 0; // 0 where the file does not say
};

// The streams in `text`, in its order; false with `error` (naming the line)
// where it is not JSON, nests more than 64 levels deep, or holds no scan.
bool parse_scan(const std::string& text, std::vector<ScannedStream>& streams, std::string& error);

// parse_scan() of the file at `path` ("-": standard input), of at most
// LIST_FILE_LIMIT bytes.
bool read_scan(const std::string& path, std::vector<ScannedStream>& streams, std::string& error);

} // namespace velkit
