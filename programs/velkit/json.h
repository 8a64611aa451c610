// velkit's JSON output: values held as nlohmann-json's ordered objects (the
// fields stay in the order they were set) and written in the one layout
// velkit has always printed, which scripts already read byte for byte.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace velkit {

using Json = nlohmann::ordered_json;

// `value` on one line: ", " between items, ": " after a key, integers as
// digits, strings as json_string writes them. nlohmann's own dump() puts
// no spaces between items, writes "\n" where velkit writes "\u000a", and
// replaces a broken UTF-8 sequence as a whole where velkit replaces each
// of its bytes.
std::string json_text(const Json& value);

// An object's fields as json_text writes them, without the braces, for
// output that is written piece by piece.
std::string json_fields(const Json& object);

// `text` in quotes: '"' and '\' escaped, control characters as \u00XX, and
// each byte that is not part of a UTF-8 sequence as \ufffd.
std::string json_string(const std::string& text);

} // namespace velkit
