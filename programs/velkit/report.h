// What one file's job found, and how it is shown: a report line for
// standard output, diagnostics for standard error, or one JSON object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "programs/velkit/json.h"

namespace velkit {

// Exit statuses; a run ends with the worst one seen.
enum Status { STATUS_OK = 0, STATUS_FAILED = 1, STATUS_OVER_BUDGET = 2 };
int worse(int a, int b);

struct Report {
    int status = STATUS_OK;
    const char* state = "";   // "packed", "skipped", "error" ... for --json
    std::string file;         // the input as given
    std::string line;         // the report line, without its newline; may be empty
    std::vector<std::string> diagnostics; // "error: ..." and "warning: ..." lines
    Json json;                // the fields particular to the command, an object
    std::string error;        // the error's words, for --json
    std::vector<std::string> warnings;
    bool counted = false;     // takes part in the total's byte counts
    bool skipped = false;
    uint64_t in_bytes = 0;
    uint64_t out_bytes = 0;
};

// The file's error: its status, the line on standard error, the --json field.
Report& mark_failed(Report& report, const std::string& message);

// A decoder warning on the file, as velpack words it.
void warn(Report& report, const char* warning);

// "'name'" of a file, with standard input named as such, its separators
// the system's own (Z:\\games\\out\\Work\\mes.txt.cmp on Windows).
std::string quoted_name(const std::string& path);

// "'/MAP/FIELD.BIN'": a path on a disc, always with slashes.
std::string quoted_disc_path(const std::string& path);

// The name with its control characters (a NUL, a newline) as \xNN, so that
// a message shows all of it on its one line.
std::string shown_name(const std::string& path);

// "1 byte", "2 bytes".
std::string bytes(uint64_t count);

// "0x41".
std::string hex_byte(uint8_t byte);

// "50.0%", or "-" of nothing.
std::string percent(uint64_t part, uint64_t whole);

// The file's object for --json: type, file, state, the command's fields,
// error and warnings.
std::string json_line(const Report& report);

// For --json, the last line of a command that reports file by file: its
// type, the number of files and the run's status.
void print_json_total(size_t files, int status);

} // namespace velkit
