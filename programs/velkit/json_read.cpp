/*
 * Reads a text holding any number of JSON values, one after another, into a tree of JsonValue.
 * Parser descends recursively: value looks at the first character and calls the method for that
 * kind, and object and array call value again for what they hold. All of them move one shared
 * position forward and return false at the first error, which stops the whole parse with a line
 * number. Numbers are kept as written, and whole_number converts them on demand.
 */
#include "programs/velkit/json_read.h"

namespace velkit {

// Searches in the text's order, so the first of several equal keys is found. The pointer leads
// into this value's own fields and is good only while they stay unchanged.
const JsonValue* JsonValue::field(const std::string& key) const
{
    for (const auto& f : fields)
        if (f.first == key)
            return &f.second;
    return nullptr;
}

// Works on the digits as written: "-1", "1.0" and "1e3" are all refused, even where the amount is
// whole.
bool JsonValue::whole_number(uint64_t& value) const
{
    if (type != Type::number || text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = 0;
    for (char c : text) {
        uint64_t d = uint64_t(c - '0');
        // Tested before multiplying, as the product could wrap. With value at 1844674407370955161,
        // a 5 still fits and gives UINT64_MAX, while a 6 is refused.
        if (value > (UINT64_MAX - d) / 10)
            return false;
        value = value * 10 + d;
    }
    return true;
}

namespace {

// Bounds the recursion, so deeply nested input ends in an error and does not exhaust the stack.
const unsigned MAX_DEPTH = 64;

// Methods that parse a piece start at its first character and leave i_ just past it on success.
// After a failure the position is not restored, so the parser is not to be used further.
class Parser {
public:
    explicit Parser(const std::string& text) : s_(text) {}

    // Values need no separator but may have white space between them, so one value per line works.
    // Text that is empty or blank gives no values and succeeds. On failure, out keeps the values
    // read so far and the unfinished one.
    bool values(std::vector<JsonValue>& out)
    {
        for (skip_space(); i_ < s_.size(); skip_space()) {
            out.emplace_back();
            if (!value(out.back(), 0))
                return false;
        }
        return true;
    }

    // Names the line reached when parsing stopped, so it is meant to be called right after a
    // failure.
    std::string error() const { return "line " + std::to_string(line_) + ": " + error_; }

private:
    bool fail(const std::string& what)
    {
        error_ = what;
        return false;
    }

    // The only place where lines are counted. That is enough because a raw newline inside a string
    // is an error.
    void skip_space()
    {
        for (; i_ < s_.size(); ++i_) {
            char c = s_[i_];
            if (c == '\n')
                ++line_;
            else if (c != ' ' && c != '\t' && c != '\r')
                return;
        }
    }

    bool literal(const char* word)
    {
        std::string w = word;
        if (s_.compare(i_, w.size(), w) != 0)
            return fail("expected a JSON value");
        i_ += w.size();
        return true;
    }

    bool value(JsonValue& v, unsigned depth)
    {
        // Top-level values have depth 0. A number inside 64 brackets is at depth 64 and passes;
        // inside 65 it is refused.
        if (depth > MAX_DEPTH)
            return fail("nested more than 64 levels deep");
        skip_space();
        // Taken after the white space, so it is the line where the value itself begins.
        v.line = line_;
        if (i_ >= s_.size())
            return fail("the text ends where a value was expected");
        switch (s_[i_]) {
        case '{': v.type = JsonValue::Type::object; return object(v, depth);
        case '[': v.type = JsonValue::Type::array; return array(v, depth);
        case '"': v.type = JsonValue::Type::string; return string(v.text);
        case 't': v.type = JsonValue::Type::boolean; v.boolean = true; return literal("true");
        case 'f': v.type = JsonValue::Type::boolean; return literal("false");
        case 'n': return literal("null");
        // Anything unknown lands here too, and number refuses it with "expected a JSON value" when
        // no digit follows.
        default: v.type = JsonValue::Type::number; return number(v.text);
        }
    }

    bool object(JsonValue& v, unsigned depth)
    {
        ++i_;
        skip_space();
        // The empty object is handled apart from the loop, which insists on a field name after
        // each comma; "{}" passes while a trailing comma does not.
        if (i_ < s_.size() && s_[i_] == '}') {
            ++i_;
            return true;
        }
        for (;;) {
            skip_space();
            std::string key;
            if (i_ >= s_.size() || s_[i_] != '"')
                return fail("expected a field name in quotes");
            if (!string(key))
                return false;
            skip_space();
            if (i_ >= s_.size() || s_[i_] != ':')
                return fail("expected ':' after a field name");
            ++i_;
            // The field is added first and its value parsed in place. Nested parsing adds only to
            // that value's own lists, so the reference to it stays valid. Repeated keys are all
            // kept.
            v.fields.emplace_back(key, JsonValue());
            if (!value(v.fields.back().second, depth + 1))
                return false;
            if (!next_or_end('}'))
                return false;
            // next_or_end has already taken the character, so looking back one tells a closing
            // brace from a comma.
            if (s_[i_ - 1] == '}')
                return true;
        }
    }

    bool array(JsonValue& v, unsigned depth)
    {
        ++i_;
        skip_space();
        // As in object: "[]" is accepted here, while in "[1,]" the bracket after the comma reaches
        // value and fails.
        if (i_ < s_.size() && s_[i_] == ']') {
            ++i_;
            return true;
        }
        for (;;) {
            v.items.emplace_back();
            if (!value(v.items.back(), depth + 1))
                return false;
            if (!next_or_end(']'))
                return false;
            if (s_[i_ - 1] == ']')
                return true;
        }
    }

    // Takes a ',' or the closing bracket.
    bool next_or_end(char close)
    {
        skip_space();
        if (i_ < s_.size() && (s_[i_] == ',' || s_[i_] == close)) {
            ++i_;
            return true;
        }
        return fail(std::string("expected ',' or '") + close + "'");
    }

    // Checks the form and copies the spelling without converting, so long integers and fractions
    // lose no precision.
    bool number(std::string& out)
    {
        size_t start = i_;
        if (i_ < s_.size() && s_[i_] == '-')
            ++i_;
        size_t digits = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9')
            ++i_;
        // Refuses a lone minus and leading zeros: "01" has two digits starting with 0, while "0"
        // and "-0" pass.
        if (i_ == digits || (s_[digits] == '0' && i_ - digits > 1))
            return fail("expected a JSON value");
        if (i_ < s_.size() && s_[i_] == '.') {
            size_t fraction = ++i_;
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9')
                ++i_;
            if (i_ == fraction)
                return fail("expected digits after '.'");
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-'))
                ++i_;
            size_t exponent = i_;
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9')
                ++i_;
            if (i_ == exponent)
                return fail("expected digits in an exponent");
        }
        out = s_.substr(start, i_ - start);
        return true;
    }

    bool hex4(unsigned& value)
    {
        // i_ does not go past the end of the text, so the subtraction cannot wrap.
        if (s_.size() - i_ < 4)
            return fail("a \\u escape needs four hex digits");
        value = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s_[i_++];
            // 16 marks a character that is not a hex digit, since real digits stop at 15.
            unsigned d = c >= '0' && c <= '9'   ? unsigned(c - '0')
                         : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                         : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                                : 16;
            if (d == 16)
                return fail("a \\u escape needs four hex digits");
            value = value * 16 + d;
        }
        return true;
    }

    static void append_utf8(std::string& out, unsigned cp)
    {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // For example, U+20AC gives E2 82 AC: the top 4 bits, then 6, then 6.
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    // A \u escape (the backslash and 'u' taken), a surrogate pair as one.
    bool unicode_escape(std::string& out)
    {
        unsigned cp;
        if (!hex4(cp))
            return false;
        // A high surrogate only counts with a low one right behind it, so the next escape is read
        // ahead. D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp < 0xDC00 && s_.compare(i_, 2, "\\u") == 0) {
            size_t back = i_;
            i_ += 2;
            unsigned low;
            if (!hex4(low))
                return false;
            if (low >= 0xDC00 && low < 0xE000)
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            else
                i_ = back;
        }
        if (cp >= 0xD800 && cp < 0xE000)
            cp = 0xFFFD; // a lone surrogate names no character
        append_utf8(out, cp);
        return true;
    }

    // Appends to out, so callers pass an empty string. Bytes from 0x80 up are copied without
    // checking that they are UTF-8.
    bool string(std::string& out)
    {
        ++i_; // the opening quote
        for (;;) {
            if (i_ >= s_.size())
                return fail("a string is not closed");
            char c = s_[i_++];
            if (c == '"')
                return true;
            // The cast matters where char is signed: bytes from 0x80 up would be negative and be
            // taken for control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                return fail("a control character inside a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size())
                return fail("a string is not closed");
            char e = s_[i_++];
            switch (e) {
            case '"': case '\\': case '/': out += e; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u':
                if (!unicode_escape(out))
                    return false;
                break;
            default: return fail(std::string("an unknown escape \\") + e);
            }
        }
    }

    // A reference, not a copy: the text must outlive the parser, as it does in parse_json_values.
    const std::string& s_;
    size_t i_ = 0;
    size_t line_ = 1;
    std::string error_;
};

} // namespace

// Adds to values without clearing it, and sets error only on failure.
bool parse_json_values(const std::string& text, std::vector<JsonValue>& values,
                       std::string& error)
{
    Parser parser(text);
    if (parser.values(values))
        return true;
    error = parser.error();
    return false;
}

} // namespace velkit
