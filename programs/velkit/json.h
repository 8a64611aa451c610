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

// A name under `key` (json_string's U+FFFD where it is not UTF-8), and then
// where it is not, its exact bytes under `key` + NAME_BYTES, each byte as
// the character of the same number (U+0000 to U+00FF; Python:
// .encode("latin-1")), so that a file named in another encoding (Shift-JIS
// on Linux) can be found again.
void add_name(Json& object, const std::string& key, const std::string& name);
const char* const NAME_BYTES = "_name_bytes";

// Whether `text` is UTF-8 throughout.
bool is_utf8(const std::string& text);

// Bytes as the characters U+0000 to U+00FF, in UTF-8; and back, false where
// `text` holds another character.
std::string bytes_as_latin1(const std::string& bytes);
bool latin1_as_bytes(const std::string& text, std::string& bytes);

// `text` in quotes: '"' and '\' escaped, control characters as \u00XX, and
// each byte that is not part of a UTF-8 sequence as \ufffd.
std::string json_string(const std::string& text);

} // namespace velkit
