/*
 * Records a job's outcome and turns it into text or JSON. Failures and warnings are stored twice,
 * as bare words for the JSON fields and as a finished diagnostic with the quoted file name, so the
 * report's file must be set before either is recorded. Control characters in a name are escaped
 * before it is quoted.
 */
#include "programs/velkit/report.h"

#include <algorithm>
#include <cstdio>

#include "os/files.h"

namespace velkit {

// Ranks by severity, not by number: a failure (1) beats an over-budget result (2), so worse(2, 1)
// gives 1, where a plain maximum would give 2.
int worse(int a, int b)
{
    if (a == STATUS_FAILED || b == STATUS_FAILED)
        return STATUS_FAILED;
    return a == STATUS_OVER_BUDGET || b == STATUS_OVER_BUDGET ? STATUS_OVER_BUDGET : STATUS_OK;
}

Report& mark_failed(Report& report, const std::string& message)
{
    report.status = STATUS_FAILED;
    report.state = "error";
    report.error = message;
    // A result line written before the failure must not stand beside the error; earlier warnings
    // stay.
    report.line.clear();
    report.diagnostics.push_back("error: " + quoted_name(report.file) + ": " + message);
    return report;
}

void warn(Report& report, const char* warning)
{
    report.warnings.push_back(warning);
    report.diagnostics.push_back("warning: " + quoted_name(report.file) + ": " + warning);
}

std::string shown_name(const std::string& path)
{
    std::string out;
    for (char c : path) {
        // Unsigned, because where char is signed a UTF-8 byte above 0x7F would be negative and
        // pass as below 0x20.
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

std::string quoted_name(const std::string& path)
{
    if (path == "-")
        return "(standard input)";
    std::string shown = shown_name(path);
    std::replace(shown.begin(), shown.end(), '/', os::shown_separator());
    return "'" + shown + "'";
}

std::string quoted_disc_path(const std::string& path)
{
    return "'" + shown_name(path) + "'";
}

std::string bytes(uint64_t count)
{
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string hex_byte(uint8_t byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

std::string percent(uint64_t part, uint64_t whole)
{
    if (whole == 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * double(part) / double(whole));
    return text;
}

std::string json_line(const Report& report)
{
    Json line = {{"type", "file"}};
    add_name(line, "file", report.file);
    line["state"] = report.state;
    // Warnings and a non-empty error are set after this copy, so a command's field of the same
    // name cannot replace them.
    for (const auto& [key, value] : report.json.items())
        line[key] = value;
    if (!report.error.empty())
        line["error"] = report.error;
    line["warnings"] = report.warnings;
    return json_text(line);
}

void print_json_total(size_t files, int status)
{
    Json total;
    total["type"] = "total";
    total["files"] = uint64_t(files);
    total["status"] = uint64_t(status);
    std::printf("%s\n", json_text(total).c_str());
}

} // namespace velkit
