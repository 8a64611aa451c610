#include "programs/velkit/report.h"

#include <cstdio>

namespace velkit {

int worse(int a, int b)
{
    if (a == STATUS_FAILED || b == STATUS_FAILED)
        return STATUS_FAILED;
    return a == STATUS_OVER_BUDGET || b == STATUS_OVER_BUDGET ? STATUS_OVER_BUDGET : STATUS_OK;
}

// The length of the UTF-8 sequence at s[i], or 0 when it is not one.
static size_t utf8_length(const std::string& s, size_t i)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2)
            return 0;
    return n;
}

std::string json_string(const std::string& text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n = utf8_length(text, i);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++i;
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out + "\"";
}

void JsonObject::key(const char* name)
{
    if (!body_.empty())
        body_ += ", ";
    body_ += json_string(name) + ": ";
}

JsonObject& JsonObject::add(const char* name, const std::string& value)
{
    key(name);
    body_ += json_string(value);
    return *this;
}

JsonObject& JsonObject::add(const char* name, uint64_t value)
{
    key(name);
    body_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::add_bool(const char* name, bool value)
{
    key(name);
    body_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::add_strings(const char* name, const std::vector<std::string>& values)
{
    std::string list = "[";
    for (size_t i = 0; i < values.size(); ++i)
        list += (i ? ", " : "") + json_string(values[i]);
    return add_raw(name, list + "]");
}

JsonObject& JsonObject::add_raw(const char* name, const std::string& json)
{
    key(name);
    body_ += json;
    return *this;
}

Report& fail(Report& report, const std::string& message)
{
    report.status = STATUS_FAILED;
    report.state = "error";
    report.error = message;
    report.line.clear();
    report.diagnostics.push_back("error: " + quoted(report.file) + ": " + message);
    return report;
}

void warn(Report& report, const char* warning)
{
    report.warnings.push_back(warning);
    report.diagnostics.push_back("warning: " + quoted(report.file) + ": " + warning);
}

std::string quoted(const std::string& path)
{
    return path == "-" ? "(standard input)" : "'" + path + "'";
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
    JsonObject head;
    head.add("type", "file").add("file", report.file).add("state", report.state);
    std::string fields = report.json.text();
    std::string out = head.text();
    if (fields.size() > 2) // "{}" when the command added nothing
        out = out.substr(0, out.size() - 1) + ", " + fields.substr(1);
    JsonObject tail;
    if (!report.error.empty())
        tail.add("error", report.error);
    tail.add_strings("warnings", report.warnings);
    return out.substr(0, out.size() - 1) + ", " + tail.text().substr(1);
}

} // namespace velkit
