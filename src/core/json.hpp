// JSON values and Python-compatible reading and writing.
//
// `Json` is Boost.JSON's value: objects keep insertion order, and a repeated
// key keeps its first position while taking the last value, as Python does.
// `parse` re-reads every floating-point number correctly rounded and caps the
// nesting depth; `dumps` writes exactly the text Python's `json.dumps` writes.
#pragma once

#include <boost/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {

using Json = boost::json::value;
using JsonObject = boost::json::object;
using JsonArray = boost::json::array;
using JsonString = boost::json::string;

// A text that is not valid JSON, or a value that has no JSON form. `what()` is
// the user-facing description; `position` is the byte offset of a parse error.
class JsonError : public std::runtime_error {
public:
    explicit JsonError(const std::string& message, std::size_t position = 0)
        : std::runtime_error(message), position(position) {}
    std::size_t position;
};

struct ParseOptions {
    // Deepest nesting of arrays and objects accepted.
    std::size_t max_depth = 512;
};

// Parses one JSON text. Refuses, with a JsonError in Python's form ("Extra
// data: line 1 column 4 (char 3)"): a leading byte-order mark, invalid UTF-8,
// NaN/Infinity, non-integer numbers beyond the double range (Python would read
// 1e400 as inf, which has no JSON form), \u escapes of unpaired surrogates (a
// UTF-8 text cannot hold them), trailing data and nesting deeper than
// max_depth. The size of an integer is never a reason to refuse: one outside
// the 64-bit range reads as the nearest double (the largest finite one beyond
// the double range), so dumps writes it back in float form
// (-18446744073709551615 as -1.8446744073709552e+19). A number below the
// double range, whatever its exponent, reads as 0.0, as in Python.
Json parse(std::string_view text, const ParseOptions& opts = {});

struct DumpOptions {
    // Python's defaults: ensure_ascii=True, separators (", ", ": ") without
    // indent and (",", ": ") with one.
    std::optional<int> indent;
    std::optional<std::pair<std::string, std::string>> separators;
    bool sort_keys = false;
    bool ensure_ascii = true;
};

// Python `json.dumps(value, ...)`. Non-finite floats are refused with
// JsonError("Out of range float values are not JSON compliant"), as Python
// does with allow_nan=False, and a text that is not valid UTF-8 with
// JsonError("Text is not valid UTF-8").
std::string dumps(const Json& value, const DumpOptions& opts = {});

// The compact form HTTP answers use: separators (",", ":"), non-ASCII kept.
std::string dumps_compact(const Json& value);

// The compact form appended to `out`, for an answer written piece by piece:
// of a value, and of a text as a JSON string. Same refusals as dumps.
void append_compact(std::string& out, const Json& value);
void append_compact_string(std::string& out, std::string_view text);

// Removes `key` and keeps the order of the other members (Boost's own
// object::erase moves the last member into the gap). True when it was there.
bool erase_key(JsonObject& obj, std::string_view key);

}  // namespace velmora
