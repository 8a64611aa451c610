/*
 * Turns JSON values into text in a fixed layout, and carries names that are not UTF-8 through JSON
 * without losing bytes. append walks a value recursively and hands every string to json_string,
 * which relies on utf8_length to tell characters from stray bytes. add_name uses the same test to
 * decide whether a name also needs its exact bytes, which bytes_as_latin1 encodes and
 * latin1_as_bytes turns back.
 */
#include "programs/velkit/json.h"

#include <cstdint>
#include <cstdio>

namespace velkit {

namespace {

// The length of the UTF-8 sequence at s[i], or 0 when it is not one: a
// character written in the fewest bytes, neither a surrogate nor past
// U+10FFFF.
size_t utf8_length(const std::string& s, size_t i)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the length: 0xE3 >> 4 is 14, so three bytes. A continuation
    // byte such as 0x83 matches no pattern and gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    // The shift leaves the lead byte's payload bits: masks 0x1F, 0x0F and 0x07 for two, three and
    // four bytes.
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        unsigned char next = static_cast<unsigned char>(s[i + k]);
        if ((next >> 6) != 2)
            return 0;
        cp = cp << 6 | (next & 0x3F);
    }
    // Indexed by length, the smallest code point that needs it. C0 80 decodes to 0, below 0x80,
    // and is rejected as overlong.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || (cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF)
        return 0;
    return n;
}

// Declared ahead because append and append_fields call each other for nested objects.
void append(std::string& out, const Json& value);

void append_fields(std::string& out, const Json& object)
{
    bool first = true;
    for (const auto& [key, item] : object.items()) {
        out += first ? "" : ", ";
        out += json_string(key) + ": ";
        append(out, item);
        first = false;
    }
}

void append(std::string& out, const Json& value)
{
    switch (value.type()) {
    case Json::value_t::object:
        out += '{';
        append_fields(out, value);
        out += '}';
        break;
    case Json::value_t::array:
        out += '[';
        for (size_t i = 0; i < value.size(); ++i) {
            out += i ? ", " : "";
            append(out, value[i]);
        }
        out += ']';
        break;
    // Strings bypass dump(), which by default throws on text that is not UTF-8.
    case Json::value_t::string: out += json_string(value.get_ref<const std::string&>()); break;
    default: out += value.dump(); break; // numbers, booleans, null: the same either way
    }
}

} // namespace

std::string json_text(const Json& value)
{
    std::string out;
    append(out, value);
    return out;
}

std::string json_fields(const Json& object)
{
    std::string out;
    append_fields(out, object);
    return out;
}

bool is_utf8(const std::string& text)
{
    for (size_t i = 0, n; i < text.size(); i += n)
        if ((n = utf8_length(text, i)) == 0)
            return false;
    return true;
}

std::string bytes_as_latin1(const std::string& bytes)
{
    std::string out;
    for (char c : bytes) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            // Bytes from 0x80 up take two: 0xE9 becomes C3 A9.
            out += char(0xC0 | (b >> 6));
            out += char(0x80 | (b & 0x3F));
        }
    }
    return out;
}

bool latin1_as_bytes(const std::string& text, std::string& bytes)
{
    bytes.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            bytes += char(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
            // Undoes that: from C3 A9, 3 << 6 gives 0xC0, and adding 0x29 gives 0xE9 again. Leads
            // above C3 would name characters past U+00FF and are refused.
            bytes += char((c & 3) << 6 | (static_cast<unsigned char>(text[++i]) & 0x3F));
        } else {
            return false;
        }
    }
    return true;
}

void add_name(Json& object, const std::string& key, const std::string& name)
{
    object[key] = name;
    if (!is_utf8(name))
        object[key + NAME_BYTES] = bytes_as_latin1(name);
}

std::string json_string(const std::string& text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n = utf8_length(text, i);
        // Steps over one byte only, so decoding resumes at the next byte and a good character
        // after a broken one is kept.
        if (n == 0) {
            out += "\\ufffd";
            ++i;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++i;
        } else if (c < 0x20) {
            // Six characters and the terminating zero fit in the eight bytes.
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

} // namespace velkit
