/*
 * Redraws one line on standard error and formats counts and names to a width. Widths are counted
 * in UTF-8 characters by skipping continuation bytes. Each draw first blanks the old line, using
 * the width the last draw stored, then writes its text cut to fit.
 */
#include "programs/velkit/progress_line.h"

#include <cstdio>

#include "os/console.h"

namespace velkit {

namespace {

// The first `columns` characters of a UTF-8 text.
std::string cut_to(const std::string& text, size_t columns)
{
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue; // inside a character
        if (seen++ == columns)
            return text.substr(0, i);
    }
    return text;
}

} // namespace

std::string grouped(uint64_t n)
{
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // With 23731281, commas go before indexes 2 and 5, where 6 and 3 digits remain.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

size_t columns_of(const std::string& text)
{
    size_t n = 0;
    for (char c : text)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::string last_part(const std::string& name, size_t columns)
{
    size_t have = columns_of(name);
    if (have <= columns)
        return name;
    if (columns < 8)
        return name; // cut at the line's end instead
    // A name of 20 characters in 10 columns drops 13 and keeps 7 after the three dots.
    size_t drop = have - (columns - 3), i = 0;
    for (size_t seen = 0; i < name.size(); ++i) {
        if ((static_cast<unsigned char>(name[i]) & 0xC0) == 0x80)
            continue;
        if (seen++ == drop)
            break;
    }
    return "..." + name.substr(i);
}

ProgressLine::ProgressLine(bool shown) : shown_(shown)
{
    unsigned width = shown ? os::terminal_width(stderr) : 0;
    // A width of 0 or 1 gives 79, as subtracting would wrap or leave no room.
    width_ = width > 1 ? width - 1 : 79; // the last column would wrap on some terminals
}

void ProgressLine::draw(const std::string& text)
{
    if (!shown_)
        return;
    clear();
    std::string line = cut_to(text, width_);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = columns_of(line);
}

void ProgressLine::clear()
{
    if (!shown_ || drawn_ == 0)
        return;
    // Spaces overwrite the old text, and the second return puts the next output at the line's
    // start.
    std::fprintf(stderr, "\r%s\r", std::string(drawn_, ' ').c_str());
    std::fflush(stderr);
    drawn_ = 0;
}

} // namespace velkit
