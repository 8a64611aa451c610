#include "programs/velkit/scan_file.h"

#include <cstddef>
#include <iterator>

#include <nlohmann/json.hpp>

#include "programs/velkit/input.h"
#include "programs/velkit/json.h"

namespace velkit {

namespace {

using nlohmann::json;

const size_t MAX_DEPTH = 64;

// The key of a name's exact bytes, where it is not UTF-8 (see add_name).
const std::string FILE_BYTES = std::string("file") + NAME_BYTES;

// Where nlohmann's lexer is in the text: the iterator it reads through
// records each step, since its events carry no position.
struct Cursor {
    const char* at = nullptr; // past the last character read
    bool ended = false;       // it asked past the end
};

class TrackedChars {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackedChars(const char* p, Cursor* cursor) : p_(p), cursor_(cursor) {}
    const char& operator*() const { return *p_; }
    TrackedChars& operator++()
    {
        cursor_->at = ++p_;
        return *this;
    }
    TrackedChars operator++(int)
    {
        TrackedChars before = *this;
        ++*this;
        return before;
    }
    // The lexer compares only to ask whether a character is left.
    bool operator==(const TrackedChars& o) const
    {
        bool same = p_ == o.p_;
        cursor_->ended = cursor_->ended || same;
        return same;
    }
    bool operator!=(const TrackedChars& o) const { return !(*this == o); }

private:
    const char* p_;
    Cursor* cursor_;
};

// Lines counted once, as the reading moves forward.
class Lines {
public:
    explicit Lines(const std::string& text) : text_(text) {}
    size_t at(size_t index)
    {
        if (index < counted_)
            counted_ = 0, line_ = 1, start_ = 0;
        for (; counted_ < index && counted_ < text_.size(); ++counted_)
            if (text_[counted_] == '\n')
                ++line_, start_ = counted_ + 1;
        return line_;
    }
    size_t column(size_t index)
    {
        at(index);
        return index - start_ + 1;
    }

private:
    const std::string& text_;
    size_t counted_ = 0, line_ = 1, start_ = 0;
};

// nlohmann's words for a parse error, and velkit's for the same fault; the
// first that the message holds is taken.
struct Words {
    const char* theirs;
    const char* ours;
};
const Words WORDS[] = {
    {"missing closing quote", "a string is not closed"},
    {"forbidden character after backslash", "an unknown escape "},
    {"must be followed by 4 hex digits", "a \\u escape needs four hex digits"},
    {"control character", "a control character inside a string"},
    {"ill-formed UTF-8", "a string that is not UTF-8"},
    {"surrogate", "a \\u escape that is half of a surrogate pair"},
    {"expected digit after '.'", "expected digits after '.'"},
    {"exponent", "expected digits in an exponent"},
    {"while parsing value - unexpected end of input", "the text ends where a value was expected"},
    {"while parsing object key", "expected a field name in quotes"},
    {"while parsing object separator", "expected ':' after a field name"},
    {"while parsing array", "expected ',' or ']'"},
    {"while parsing object", "expected ',' or '}'"},
};

std::string shown_char(char c)
{
    if (c > 0x20 && c < 0x7F)
        return std::string(1, c);
    const char* digits = "0123456789ABCDEF";
    unsigned char u = static_cast<unsigned char>(c);
    return std::string("\\x") + digits[u >> 4] + digits[u & 15];
}

// A container open around the event at hand, and what it is to the scan.
enum class Role {
    top_list, // a list at the top: its objects are images' objects
    image,    // an image's object: its "file" and its list of "streams"
    streams,  // that list
    stream,   // one of its items
    other,    // anything else, passed over
};

struct Frame {
    Role role;
    std::string key; // the last key read, in an object
    size_t line = 0; // where the container starts
    // An image's object:
    bool has_file = false, file_is_text = false, has_streams = false, streams_listed = false;
    bool has_bytes = false, bytes_valid = false; // "file_name_bytes", preferred to "file"
    std::string file, file_bytes;
    bool has_path = false; // "path": the file of a disc image that a disc scan read
    std::string path;
    std::vector<ScannedStream> found;
    size_t bad_stream_line = 0; // the first stream without a whole offset
    // A stream:
    bool has_offset = false, offset_whole = false, has_size = false;
    uint64_t offset = 0, size = 0;
};

class ScanReader : public nlohmann::json_sax<json> {
public:
    ScanReader(const std::string& text, std::vector<ScannedStream>& out)
        : text_(text), lines_(text), out_(out)
    {
    }

    // Reads the values one after another; false where the text is not JSON.
    bool read()
    {
        for (size_t at = skip_space(0); at < text_.size(); at = skip_space(at)) {
            cursor_ = Cursor{text_.data() + at, false};
            top_number_ = false;
            TrackedChars first(text_.data() + at, &cursor_), end(text_.data() + text_.size(), &cursor_);
            if (!json::sax_parse(first, end, this, nlohmann::json::input_format_t::json, false))
                return false;
            if (cursor_.ended)
                break;
            // A number is known to end only at the character after it, which
            // the lexer has taken; a digit there is a number with a leading 0.
            at = size_t(cursor_.at - text_.data()) - (top_number_ ? 1 : 0);
            if (top_number_ && text_[at] >= '0' && text_[at] <= '9') {
                error_ = "line " + std::to_string(lines_.at(at)) + ": expected a JSON value (column " +
                         std::to_string(lines_.column(at)) + ")";
                return false;
            }
        }
        return true;
    }

    bool any() const { return any_; }
    const std::string& error() const { return error_; }
    const std::string& first_fault() const { return fault_; }

    bool null() override { return scalar(false, 0); }
    bool boolean(bool) override { return scalar(false, 0); }
    bool number_integer(number_integer_t) override { return scalar(false, 0, true); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(true, value, true); }
    bool number_float(number_float_t, const string_t&) override { return scalar(false, 0, true); }
    bool binary(binary_t&) override { return scalar(false, 0); }

    bool string(string_t& value) override
    {
        if (!stack_.empty() && stack_.back().role == Role::image && taking("file")) {
            Frame& image = stack_.back();
            image.has_file = true;
            image.file_is_text = true;
            image.file = value;
            return true;
        }
        if (!stack_.empty() && stack_.back().role == Role::image && taking("path")) {
            Frame& image = stack_.back();
            image.has_path = true;
            image.path = value;
            return true;
        }
        if (!stack_.empty() && stack_.back().role == Role::image && taking(FILE_BYTES.c_str())) {
            Frame& image = stack_.back();
            image.has_bytes = true;
            image.bytes_valid = latin1_as_bytes(value, image.file_bytes);
            return true;
        }
        return scalar(false, 0);
    }

    bool key(string_t& value) override
    {
        stack_.back().key = value;
        return true;
    }

    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override
    {
        size_t index = size_t(cursor_.at - text_.data()) - (cursor_.ended ? 0 : 1);
        // What the lexer last read is quoted at the end: the file's own words.
        std::string what = e.what(), words = "expected a JSON value";
        what = what.substr(0, what.find("; last read:"));
        for (const Words& w : WORDS) {
            if (what.find(w.theirs) != std::string::npos) {
                words = w.ours;
                break;
            }
        }
        if (words.back() == ' ' && index < text_.size()) // the escape, shown
            words += "\\" + shown_char(text_[index]);
        error_ = "line " + std::to_string(lines_.at(index)) + ": " + words + " (column " +
                 std::to_string(lines_.column(index)) + ")";
        return false;
    }

private:
    size_t skip_space(size_t at) const
    {
        while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\t' || text_[at] == '\n' ||
                                     text_[at] == '\r'))
            ++at;
        return at;
    }

    // The current line: of the character last read.
    size_t line() { return lines_.at(size_t(cursor_.at - text_.data()) - 1); }

    // Whether the value at hand is the first one under `name` in the
    // innermost object; later ones are passed over, as a lookup finds the first.
    bool taking(const char* name)
    {
        Frame& f = stack_.back();
        if (f.key != name)
            return false;
        bool first = name == std::string("file")     ? !f.has_file
                     : name == FILE_BYTES             ? !f.has_bytes
                     : name == std::string("path")    ? !f.has_path
                     : name == std::string("streams") ? !f.has_streams
                     : name == std::string("offset")  ? !f.has_offset
                                                      : !f.has_size;
        return first;
    }

    // A value that is no container: where it sits decides what it is.
    bool scalar(bool whole, uint64_t value, bool number = false)
    {
        if (stack_.empty()) {
            top_number_ = number;
            return true;
        }
        Frame& f = stack_.back();
        if (f.role == Role::image) {
            if (taking("file"))
                f.has_file = true;
            else if (taking(FILE_BYTES.c_str()))
                f.has_bytes = true;
            else if (taking("streams"))
                f.has_streams = true;
        } else if (f.role == Role::stream) {
            if (taking("offset")) {
                f.has_offset = true;
                f.offset_whole = whole;
                f.offset = value;
            } else if (taking("stream_bytes")) {
                f.has_size = true;
                f.size = whole ? value : 0;
            }
        } else if (f.role == Role::streams) {
            not_a_stream(line());
        }
        return true;
    }

    void not_a_stream(size_t at_line)
    {
        Frame& list = stack_.back();
        Frame& image = stack_[stack_.size() - 2];
        (void)list;
        if (image.bad_stream_line == 0)
            image.bad_stream_line = at_line;
    }

    Role role_of(bool object)
    {
        if (stack_.empty())
            return object ? Role::image : Role::top_list;
        Frame& f = stack_.back();
        switch (f.role) {
        case Role::top_list: return object ? Role::image : Role::other;
        case Role::image:
            if (taking("streams")) {
                f.has_streams = true;
                f.streams_listed = !object;
                return object ? Role::other : Role::streams;
            }
            if (taking("file"))
                f.has_file = true;
            else if (taking(FILE_BYTES.c_str()))
                f.has_bytes = true;
            return Role::other;
        case Role::streams:
            if (!object)
                not_a_stream(line());
            return object ? Role::stream : Role::other;
        case Role::stream:
            if (taking("offset"))
                f.has_offset = true;
            else if (taking("stream_bytes"))
                f.has_size = true;
            return Role::other;
        default: return Role::other;
        }
    }

    bool open(bool object)
    {
        if (stack_.size() >= MAX_DEPTH) {
            error_ = "line " + std::to_string(line()) + ": nested more than 64 levels deep";
            return false;
        }
        Frame f;
        f.role = role_of(object);
        f.line = line();
        stack_.push_back(std::move(f));
        return true;
    }

    bool close()
    {
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        if (f.role == Role::stream) {
            Frame& image = stack_[stack_.size() - 2];
            if (!f.offset_whole) {
                if (image.bad_stream_line == 0)
                    image.bad_stream_line = f.line;
            } else {
                image.found.push_back(ScannedStream{std::string(), std::string(), f.offset, f.size});
            }
        } else if (f.role == Role::image && f.streams_listed) {
            take(f);
        }
        return true;
    }

    // An image's streams, or the first fault in them.
    void take(Frame& image)
    {
        any_ = true;
        if (!fault_.empty())
            return;
        if (image.has_bytes && !image.bytes_valid) {
            fault_ = "line " + std::to_string(image.line) + ": \"" + FILE_BYTES +
                     "\" must be text of the characters U+0000 to U+00FF, one for each byte";
            return;
        }
        if (!image.file_is_text && !image.has_bytes) {
            fault_ = "line " + std::to_string(image.line) +
                     ": an object with a list of \"streams\" needs the \"file\" they are in";
            return;
        }
        if (image.bad_stream_line != 0) {
            fault_ = "line " + std::to_string(image.bad_stream_line) +
                     ": each stream needs an \"offset\" that is a whole number of bytes";
            return;
        }
        for (ScannedStream& s : image.found) {
            s.image = image.has_bytes ? image.file_bytes : image.file;
            s.path = image.path;
            out_.push_back(std::move(s));
        }
    }

    const std::string& text_;
    Lines lines_;
    std::vector<ScannedStream>& out_;
    Cursor cursor_;
    bool top_number_ = false;
    std::vector<Frame> stack_;
    bool any_ = false;
    std::string error_, fault_;
};

} // namespace

bool parse_scan(const std::string& text, std::vector<ScannedStream>& streams, std::string& error)
{
    ScanReader reader(text, streams);
    if (!reader.read()) {
        error = reader.error();
        return false;
    }
    if (!reader.first_fault().empty()) {
        error = reader.first_fault();
        return false;
    }
    if (!reader.any()) {
        error = "holds no scan (no object with a list of \"streams\", as 'velkit scan --json' "
                "prints)";
        return false;
    }
    return true;
}

bool read_scan(const std::string& path, std::vector<ScannedStream>& streams, std::string& error)
{
    std::string text;
    return read_list_file(path, text, error) && parse_scan(text, streams, error);
}

} // namespace velkit
