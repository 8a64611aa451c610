// The one line on standard error that pack, unpack, check and scan redraw
// in place while they work on a terminal (never in a pipe, so that what
// scripts and tests capture stays the same).
#pragma once

#include <cstdint>
#include <string>

namespace velkit {

// "23,731,281": a count of bytes a person reads at a glance.
std::string grouped(uint64_t n);

// The end of a name in at most `columns`, its start given as "...": on a
// narrow terminal the file's own name is what tells the files apart.
std::string last_part(const std::string& name, size_t columns);

// Characters of a UTF-8 text (one column each, as near as a terminal
// without wide characters shows it).
size_t columns_of(const std::string& text);

class ProgressLine {
public:
    // Shown only when `shown` (standard error is a terminal, and wanted).
    explicit ProgressLine(bool shown);

    bool shown() const { return shown_; }
    // The columns a line may take.
    size_t width() const { return width_; }
    // Replaces the line with `text`, cut to the width.
    void draw(const std::string& text);
    // Takes the line away (before a report line, and at the end).
    void clear();

private:
    bool shown_;
    size_t width_ = 79, drawn_ = 0;
};

} // namespace velkit
