// .cue sheets: FILE, TRACK, INDEX, PREGAP and POSTGAP; the rest (titles,
// performers, flags, comments) says nothing about where sectors lie.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "disc/velpack_disc.h"

namespace velpack {

namespace {

// Bounds both the number written on a TRACK line and how many TRACK lines a sheet may hold.
constexpr unsigned MAX_TRACKS = 99;
constexpr size_t MAX_FILES = 99;

// One line of the sheet with a cursor. The readers consume it from the left: `at` moves only
// forward, and each call carries on where the last one stopped.
struct Line {
    std::string text;
    size_t at = 0;

    void skip_spaces()
    {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
    }

    bool at_end()
    {
        skip_spaces();
        return at >= text.size();
    }

    // A word, or a quoted string with its quotes taken off.
    bool word(std::string& out)
    {
        skip_spaces();
        out.clear();
        if (at >= text.size())
            return false;
        // A quoted word may hold spaces and may be empty; one without its closing quote fails,
        // leaving the cursor on the opening quote.
        if (text[at] == '"') {
            size_t close = text.find('"', at + 1);
            if (close == std::string::npos)
                return false;
            out = text.substr(at + 1, close - at - 1);
            at = close + 1;
            return true;
        }
        while (at < text.size() && text[at] != ' ' && text[at] != '\t')
            out += text[at++];
        return true;
    }

    // The name after FILE: quoted, or everything up to the last word (the
    // file type), so that an unquoted name may hold spaces.
    bool file_name(std::string& out)
    {
        skip_spaces();
        if (at < text.size() && text[at] == '"')
            return word(out);
        // The name runs from the cursor to the last blank. In `FILE my disc.bin BINARY` the cursor
        // is at 5 and the last blank at 16, so the name is the 11 characters `my disc.bin`. With
        // `FILE a.bin` the last blank lies before the cursor: there is no type, and the line is
        // refused.
        size_t last_space = text.find_last_of(" \t");
        if (last_space == std::string::npos || last_space < at)
            return false;
        out = text.substr(at, last_space - at);
        while (!out.empty() && (out.back() == ' ' || out.back() == '\t'))
            out.pop_back();
        at = last_space;
        return !out.empty();
    }
};

std::string upper(std::string s)
{
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// mm:ss:ff as a count of sectors.
bool parse_msf(const std::string& text, uint32_t& sectors)
{
    // Filled from left to right, with `part` moving on at each colon. For example 00:02:10 gives
    // 0, 2 and 10, and at 75 sectors a second that makes 160.
    unsigned parts[3] = {0, 0, 0};
    size_t part = 0, digits = 0;
    for (char c : text) {
        if (c == ':') {
            // Refuses an empty field, as in `00::10`, and a third colon, before `part` could index
            // past the array.
            if (digits == 0 || ++part > 2)
                return false;
            // Four digits a field at most, so even 9999:59:74 comes to 44999999 and fits 32 bits.
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 4) {
            parts[part] = parts[part] * 10 + unsigned(c - '0');
            ++digits;
        } else {
            return false;
        }
    }
    // `sectors` is written only once the whole text has passed. Minutes have no upper limit of
    // their own; open_cue_disc holds the times against the file's real length.
    if (part != 2 || digits == 0 || parts[1] >= 60 || parts[2] >= SECTORS_PER_SECOND)
        return false;
    sectors = (parts[0] * 60 + parts[1]) * SECTORS_PER_SECOND + parts[2];
    return true;
}

bool parse_mode(const std::string& word, TrackMode& mode)
{
    std::string w = upper(word);
    if (w == "MODE1/2048")
        mode = TrackMode::mode1_2048;
    else if (w == "MODE1/2352")
        mode = TrackMode::mode1_2352;
    else if (w == "MODE2/2352")
        mode = TrackMode::mode2_2352;
    else if (w == "AUDIO")
        mode = TrackMode::audio;
    else
        return false;
    return true;
}

// A sheet names the files beside it, or in folders below it.
bool stays_in_folder(const std::string& name)
{
    // Refuses absolute paths, with either slash, and drive prefixes such as `C:`.
    if (name.empty() || name[0] == '/' || name[0] == '\\' ||
        (name.size() >= 2 && name[1] == ':'))
        return false;
    size_t start = 0;
    // Compares whole path components, split at either slash, so that `a/../b` is refused while
    // `a..b` passes.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

ParsedCue failed(DiscError error, unsigned line, std::string detail)
{
    ParsedCue result;
    result.error = error;
    result.line = line;
    result.detail = std::move(detail);
    return result;
}

} // namespace

// Goes through the sheet once: FILE adds a file, TRACK adds a track in the latest file, and INDEX,
// PREGAP and POSTGAP fill in the current track. Unknown commands are skipped. What can only be
// known at the end, such as a missing INDEX 01, is checked after the loop.
ParsedCue parse_cue(const char* text, size_t length)
{
    ParsedCue result;
    CueSheet& sheet = result.sheet;
    std::string all(text, length);
    if (all.compare(0, 3, "\xEF\xBB\xBF") == 0)
        all.erase(0, 3); // a UTF-8 byte-order mark
    unsigned number = 0;
    size_t start = 0;
    const size_t NO_TRACK = SIZE_MAX;
    size_t current = NO_TRACK; // the TRACK the lines below belong to
    // Runs parallel to sheet.tracks. A flag is needed because 00:00:00 is a valid INDEX 01, so the
    // time itself cannot show whether one was given.
    std::vector<bool> has_index1;
    while (start < all.size()) {
        size_t end = all.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = all.size();
        // Counted before blank lines are skipped, so that errors name the line an editor would
        // show.
        ++number;
        Line line{all.substr(start, end - start)};
        start = end + 1;
        // CR LF is one line end; taken as two, it would count an empty line after each real one.
        if (end < all.size() && all[end] == '\r' && start < all.size() && all[start] == '\n')
            ++start;
        std::string command;
        if (!line.word(command))
            continue;
        command = upper(command);
        if (command == "FILE") {
            std::string name;
            if (!line.file_name(name))
                return failed(DiscError::bad_cue, number, "FILE without a name and a type");
            if (!stays_in_folder(name))
                return failed(DiscError::cue_file_outside_folder, number, name);
            if (sheet.files.size() >= MAX_FILES)
                return failed(DiscError::bad_cue, number, "more files than a disc has tracks");
            sheet.files.push_back(name);
            // A new FILE closes the track: an INDEX before the next TRACK would otherwise set a
            // time in the earlier file.
            current = NO_TRACK;
        } else if (command == "TRACK") {
            std::string n, mode;
            CueTrack t;
            if (sheet.files.empty())
                return failed(DiscError::bad_cue, number, "TRACK before any FILE");
            if (!line.word(n) || !line.word(mode) || !parse_mode(mode, t.mode))
                return failed(DiscError::bad_cue, number,
                              "TRACK needs a number and a mode (MODE1/2048, MODE1/2352, "
                              "MODE2/2352 or AUDIO)");
            // Text that is no number gives 0, which the range check below refuses.
            t.number = unsigned(std::strtoul(n.c_str(), nullptr, 10));
            if (t.number == 0 || t.number > MAX_TRACKS || sheet.tracks.size() >= MAX_TRACKS)
                return failed(DiscError::bad_cue, number, "a track number outside 1-99");
            t.file = sheet.files.size() - 1;
            sheet.tracks.push_back(t);
            has_index1.push_back(false);
            current = sheet.tracks.size() - 1;
        } else if (command == "INDEX" || command == "PREGAP" || command == "POSTGAP") {
            if (current == NO_TRACK)
                return failed(DiscError::bad_cue, number, command + " outside a TRACK");
            std::string n, time;
            uint32_t sectors = 0;
            // Points into a vector that TRACK lines grow, so it must not be kept beyond this line
            // of the sheet.
            CueTrack* track = &sheet.tracks[current];
            // Only INDEX has a number before its time. PREGAP and POSTGAP leave `n` empty.
            if (command == "INDEX" && !line.word(n))
                return failed(DiscError::bad_cue, number, "INDEX without a number");
            if (!line.word(time) || !parse_msf(time, sectors))
                return failed(DiscError::bad_cue, number, command + " needs a time mm:ss:ff");
            if (command == "PREGAP") {
                track->pregap = sectors;
            } else if (command == "POSTGAP") {
                track->postgap = sectors;
            } else if (n == "00" || n == "0") {
                track->index0 = sectors;
                track->has_index0 = true;
            } else if (n == "01" || n == "1") {
                track->index1 = sectors;
                has_index1[current] = true;
            } // later indexes mark points inside the track
        }
    }
    if (sheet.tracks.empty())
        return failed(DiscError::bad_cue, number, "no TRACK");
    // open_cue_disc places every track by its INDEX 01, so none may lack it.
    for (size_t i = 0; i < sheet.tracks.size(); ++i)
        if (!has_index1[i])
            return failed(DiscError::bad_cue, 0,
                          "track " + std::to_string(sheet.tracks[i].number) + " has no INDEX 01");
    // Equal times pass and mean an empty pregap. This waits until the end because the two indexes
    // may come in either order.
    for (const CueTrack& t : sheet.tracks)
        if (t.has_index0 && t.index0 > t.index1)
            return failed(DiscError::bad_cue, 0, "INDEX 00 after INDEX 01 in track " +
                                                     std::to_string(t.number));
    return result;
}

} // namespace velpack
