// Reading JSON back: the --json output of velkit itself (a scan that
// `unpack --from-scan` takes), as it was written or as a script has filtered
// it (any spacing, one object a line or one pretty-printed document).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velkit {

struct JsonValue {
    enum class Type { null, boolean, number, string, array, object };
    Type type = Type::null;
    bool boolean = false;
    std::string text;             // a string's bytes (UTF-8), or a number as written
    std::vector<JsonValue> items; // an array's
    std::vector<std::pair<std::string, JsonValue>> fields; // an object's, in order
    size_t line = 0;              // where the value starts, from 1

    // The object's field named `key`, or null.
    const JsonValue* field(const std::string& key) const;
    // A number written as digits alone that fits in 64 bits.
    bool whole_number(uint64_t& value) const;
    bool is(Type t) const { return type == t; }
};

// The values of `text`, one after another with any white space between;
// false with `error` (naming the line) where it is not JSON. Nesting
// deeper than 64 levels is refused.
bool parse_json_values(const std::string& text, std::vector<JsonValue>& values,
                       std::string& error);

} // namespace velkit
