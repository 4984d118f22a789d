// Python value semantics over Json: truthiness, str(), int(), float(),
// repr() and round(), plus typed getters with defaults.
#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The conversion is impossible, as Python's ValueError/TypeError would say.
class ValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// null, false, 0, 0.0, "", [] and {} are false.
bool truthy(const Json& j);

// Python str(): "True", "None", float repr ("1.0", "1e-05", "inf"), texts as
// they are, containers as their repr.
std::string py_str(const Json& j);

// Python repr(): texts in quotes as Python writes them ('a', "it's").
std::string repr(const Json& j);
std::string repr_str(std::string_view s);

// Python float repr of a double: "1.0", "0.1", "1e+16", "1e-05", "inf", "nan".
std::string float_repr(double d);
// Appends float_repr(d) to `out` (the JSON writer's allocation-free form).
void append_float_repr(std::string& out, double d);

// Python int(x): bool to 0/1, float truncated (ValueError for non-finite),
// text parsed as a decimal integer with optional sign, blanks and "_" between
// digits (ASCII digits only). ValueError beyond the 64-bit range, which
// Python's int does not have.
std::int64_t py_int(const Json& j);
// Python float(x): numbers and texts ("1e3", " 2.5 ", "inf").
double py_float(const Json& j);

// True for int64/uint64/double/bool, as Python's isinstance(x, (int, float)).
bool is_number(const Json& j, bool bool_counts = true);
// The numeric value of a number (bool as 0/1); nullopt otherwise.
std::optional<double> as_double(const Json& j);
// Python equality between JSON values: 1 == 1.0 == True.
bool py_equal(const Json& a, const Json& b);

// Python round(x, n): half to even on the exact binary value; NaN and the
// infinities come back unchanged. ValueError when the result overflows.
double py_round(double x, int ndigits = 0);

// Typed getters: the member's value when it has that type, else `def`.
std::string get_str(const JsonObject& obj, std::string_view key, std::string_view def = "");
std::int64_t get_int(const JsonObject& obj, std::string_view key, std::int64_t def = 0);
double get_double(const JsonObject& obj, std::string_view key, double def = 0.0);
bool get_bool(const JsonObject& obj, std::string_view key, bool def = false);
const JsonObject* get_object(const JsonObject& obj, std::string_view key);
const JsonArray* get_array(const JsonObject& obj, std::string_view key);

}  // namespace velmora
