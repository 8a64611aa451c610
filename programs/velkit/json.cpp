#include "programs/velkit/json.h"

#include <cstdio>

namespace velkit {

namespace {

// The length of the UTF-8 sequence at s[i], or 0 when it is not one.
size_t utf8_length(const std::string& s, size_t i)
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

} // namespace velkit
