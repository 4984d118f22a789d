// One incoming value in the type of its parameter, within its limits.
#include "workflows/apply/steps.hpp"

#include "core/py.hpp"
#include "core/text.hpp"

#include <cmath>
#include <limits>

namespace velmora::apply::detail {
namespace {

// A converted number: integers are held wide enough for every JSON integer
// (signed and unsigned 64-bit), so values up to the engine's unsigned seed
// limit compare exactly.
struct Number {
    // Selects which field holds the number: `i` when true, `d` when false. The other field stays
    // zero and must not be read.
    bool is_int = false;
    __int128 i = 0;
    double d = 0.0;
};

// As 2^100 still fits in a signed 128-bit integer, clamping to it keeps the cast in to_int defined
// for a double such as 1e300.
constexpr double WIDE = 0x1p100;  // beyond every limit a catalogue gives

// `why` is written only when a value gets replaced, so the caller has to set its starting state.
void note(Replaced* why, Replaced reason) {
    if (why) *why = reason;
}

// Takes JSON numbers and booleans (true counts as 1) but never parses text, so a limit written as
// "5" makes limited throw.
std::optional<Number> exact_number(const Json& v) {
    switch (v.kind()) {
        case boost::json::kind::bool_:
            return Number{true, v.get_bool() ? 1 : 0, 0.0};
        case boost::json::kind::int64:
            return Number{true, v.get_int64(), 0.0};
        case boost::json::kind::uint64:
            return Number{true, v.get_uint64(), 0.0};
        case boost::json::kind::double_:
            return Number{false, 0, v.get_double()};
        default:
            return std::nullopt;
    }
}

// Doubles are cut toward zero: 7.9 gives 7 and -7.9 gives -7. Null, lists and objects give
// nothing.
std::optional<Number> to_int(const Json& v) {
    if (v.is_double()) {
        const double d = v.get_double();
        if (!std::isfinite(d)) return std::nullopt;
        const double t = std::clamp(std::trunc(d), -WIDE, WIDE);
        return Number{true, static_cast<__int128>(t), 0.0};
    }
    if (v.is_string()) {
        try {
            return Number{true, py_int(v), 0.0};
        } catch (const ValueError&) {
            return std::nullopt;
        }
    }
    return exact_number(v);
}

// The result is held as a double even for a whole number, so limits are compared with it in
// floating point.
std::optional<Number> to_float(const Json& v) {
    double d = 0.0;
    if (v.is_string()) {
        try {
            d = py_float(v);
        } catch (const ValueError&) {
            return std::nullopt;
        }
    } else if (const auto x = as_double(v)) {
        d = *x;
    } else {
        return std::nullopt;
    }
    // "nan" and "inf" never reach the graph.
    if (!std::isfinite(d)) return std::nullopt;
    return Number{false, 0, d};
}

// Returns -1, 0 or 1. Two integers never pass through floating point, so 2^53 and 2^53 + 1 stay
// distinct.
int compare(const Number& a, const Number& b) {
    if (a.is_int && b.is_int) return (a.i > b.i) - (a.i < b.i);
    const long double x = a.is_int ? static_cast<long double>(a.i) : a.d;
    const long double y = b.is_int ? static_cast<long double>(b.i) : b.d;
    return (x > y) - (x < y);
}

// Signed 64-bit is tried first and unsigned only above it, so 2^63 becomes unsigned. An integer
// outside both ranges gives nothing.
std::optional<Json> number_json(const Number& n) {
    if (!n.is_int) return Json(n.d);
    if (n.i >= std::numeric_limits<std::int64_t>::min() && n.i <= std::numeric_limits<std::int64_t>::max())
        return Json(static_cast<std::int64_t>(n.i));
    if (n.i >= 0 && n.i <= std::numeric_limits<std::uint64_t>::max())
        return Json(static_cast<std::uint64_t>(n.i));
    return std::nullopt;
}

// A limit comes back as the limit itself, in its own JSON type.
Json limited(const JsonObject& param, const Number& n, Replaced* why) {
    std::optional<Json> out;
    Number cur = n;
    const auto apply = [&](std::string_view name, int keep_when) {
        const Json& limit = member(param, name);
        if (limit.is_null()) return;
        const auto lim = exact_number(limit);
        if (!lim)
            throw ApplyError("Parameter " + py_str(member(param, "key")) + " has a " + std::string(name) +
                             " that is not a number");
        if (compare(cur, *lim) == keep_when) return;
        cur = *lim;
        out = limit;
    };
    // With limits 0 and 10, 12 passes the minimum and becomes 10 here. The maximum runs last, so
    // it wins if the two limits cross.
    apply("min", 1);
    apply("max", -1);
    if (out || !number_json(cur)) note(why, Replaced::out_of_limits);
    if (out) return *out;
    if (auto j = number_json(cur)) return *j;
    // Reached when no limit took over and the integer fits no 64-bit type, such as 1e30 without a
    // maximum.
    return member(param, "value");
}

}  // namespace

Json _coerce(const JsonObject& param, const Json& value, Replaced* why) {
    const Json& type = member(param, "type");
    const std::string_view t = type.is_string() ? std::string_view(type.get_string()) : std::string_view();
    const Json& own = member(param, "value");
    if (t == "int" || t == "seed" || t == "float") {
        const auto n = t == "float" ? to_float(value) : to_int(value);
        if (n) return limited(param, *n, why);
        note(why, Replaced::not_a_number);
        // The parameter's own value is returned as it stands, without a check against the limits;
        // it is null if the schema gives none.
        return own;
    }
    if (t == "bool") return truthy(value);
    if (t == "select") {
        const Json& options = member(param, "options");
        // Without options there is nothing to check against, so the value passes unchanged.
        if (!truthy(options)) return value;
        if (options.is_array())
            for (const Json& o : options.get_array()) {
                if (py_equal(value, o)) return value;
            }
        note(why, Replaced::not_an_option);
        return own;
    }
    const std::string text = value.is_null()     ? ""
                             : value.is_string() ? std::string(value.get_string())
                                                 : py_str(value);
    const Json& key = member(param, "key");
    // The key decides before the type does: these two become one line even when their type is
    // "text".
    if (key.is_string() && (key.get_string() == "prompt" || key.get_string() == "negative"))
        return Json(sanitize_prompt_text(text));
    if (t == "text") return Json(py_strip(text));
    return Json(text);
}

}  // namespace velmora::apply::detail
