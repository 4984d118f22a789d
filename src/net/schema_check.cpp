/*
 * Walks a schema and a JSON value side by side and collects each mismatch as an issue with its
 * location, message and type. check() tests the keywords that apply to all kinds of value, then
 * hands over to members(), items(), text() or bounds() by the kind of the value; members() and
 * items() call check() again with a longer location. Mismatches are collected, not thrown, so one
 * pass can report several, and an empty list means that none was found. Keywords not read here,
 * such as "format", have no effect.
 */
#include "net/schema_check.hpp"

#include "core/py.hpp"
#include "core/text.hpp"

#include <cmath>
#include <string_view>

namespace velmora::net {
namespace {

// What went wrong, without the place; fail() joins it with a location.
struct Failure {
    std::string msg;
    std::string type;
};

// One Checker gathers the issues of one walk in the order found. alternatives() gives each
// candidate schema a Checker of its own, so that the issues of a rejected one do not mix with
// these.
class Checker {
public:
    std::vector<ValidationIssue> issues;

    void check(const Json& schema, const Json& value, const JsonArray& loc) {
        if (!schema.is_object()) return;
        const JsonObject& s = schema.get_object();
        // The alternatives decide alone. A "default" or "description" beside them, as
        // with_default() and described() add to a nullable schema, constrains nothing.
        if (const Json* alts = s.if_contains("anyOf")) return alternatives(*alts, value, loc);
        if (const Json* alts = s.if_contains("oneOf")) return alternatives(*alts, value, loc);
        // A wrong type ends the check of this value, so it gives one issue and no follow-up ones
        // about const, enum or limits. A schema without "type" goes on.
        if (const Json* type = s.if_contains("type"); type && !of_type(*type, value))
            return fail(loc, type_failure(*type));
        if (const Json* c = s.if_contains("const"); c && *c != value)
            return fail(loc, {"Input should be " + repr(*c), "literal_error"});
        if (const Json* e = s.if_contains("enum"); e && e->is_array() && !listed(e->get_array(), value))
            return fail(loc, {"Input should be " + choices(e->get_array()), "enum"});
        // The value's own kind selects the check, so at most one of these four runs, and keywords
        // for another kind are ignored: {"minimum": 1} alone accepts "a".
        if (value.is_object()) members(s, value.get_object(), loc);
        if (value.is_array()) items(s, value.get_array(), loc);
        if (value.is_string()) text(s, value.get_string(), loc);
        if (value.is_number()) bounds(s, value.to_number<double>(), loc);
    }

private:
    void fail(const JsonArray& loc, Failure f) {
        issues.push_back({loc, std::move(f.msg), std::move(f.type)});
    }

    // The value passes when one alternative passes; otherwise the issues of
    // the alternative that went deepest stand for all.
    void alternatives(const Json& alts, const Json& value, const JsonArray& loc) {
        if (!alts.is_array()) return;
        std::vector<ValidationIssue> best;
        // Depth is the length of an issue's location. For nullable(object({{"id", integer(),
        // true}})) and {"id": "x"} at ["body"], the object alternative fails at ["body", "id"],
        // depth 2, and the null one at ["body"], depth 1, so the message about id is reported.
        std::size_t best_depth = 0;
        for (const Json& alt : alts.get_array()) {
            Checker inner;
            inner.check(alt, value, loc);
            if (inner.issues.empty()) return;
            std::size_t depth = 0;
            for (const auto& i : inner.issues) depth = std::max(depth, i.loc.size());
            // Strictly deeper is needed to replace the best so far, so on a tie the earlier
            // alternative is kept. `best` is empty only before the first failure.
            if (best.empty() || depth > best_depth) {
                best = std::move(inner.issues);
                best_depth = depth;
            }
        }
        issues.insert(issues.end(), best.begin(), best.end());
    }

    static bool is_type(std::string_view type, const Json& v) {
        if (type == "null") return v.is_null();
        if (type == "boolean") return v.is_bool();
        if (type == "string") return v.is_string();
        if (type == "object") return v.is_object();
        if (type == "array") return v.is_array();
        if (type == "number") return v.is_number();
        // A double with no fractional part counts as an integer: 3.0 passes and 3.5 does not. The
        // isfinite test is needed because infinity equals its own floor.
        if (type == "integer")
            return v.is_int64() || v.is_uint64() ||
                   (v.is_double() && std::isfinite(v.get_double()) &&
                    std::floor(v.get_double()) == v.get_double());
        // An unknown type name accepts every value.
        return true;
    }

    // A list of types passes when one entry fits. Entries that are not strings are skipped, so a
    // list without a usable entry refuses everything.
    static bool of_type(const Json& type, const Json& v) {
        if (type.is_string()) return is_type(type.get_string(), v);
        if (!type.is_array()) return true;
        for (const Json& t : type.get_array())
            if (t.is_string() && is_type(t.get_string(), v)) return true;
        return false;
    }

    static Failure type_failure(const Json& type) {
        // For a list of types the first entry gives the message: ["integer", "null"] with "x"
        // reports a missing valid integer. When the list is empty or starts with something other
        // than a string, the general message at the end is used.
        const std::string_view t =
            type.is_string() ? type.get_string()
            : type.is_array() && !type.get_array().empty() && type.get_array()[0].is_string()
                ? type.get_array()[0].get_string()
                : std::string_view{};
        if (t == "string") return {"Input should be a valid string", "string_type"};
        if (t == "integer") return {"Input should be a valid integer", "int_type"};
        if (t == "number") return {"Input should be a valid number", "float_type"};
        if (t == "boolean") return {"Input should be a valid boolean", "bool_type"};
        if (t == "array") return {"Input should be a valid list", "list_type"};
        if (t == "object") return {"Input should be a valid dictionary", "dict_type"};
        if (t == "null") return {"Input should be None", "none_required"};
        return {"Input is of the wrong type", "type_error"};
    }

    static bool listed(const JsonArray& list, const Json& v) {
        for (const Json& e : list)
            if (e == v) return true;
        return false;
    }

    // "'a', 'b' or 'c'", as the request validation lists choices.
    static std::string choices(const JsonArray& list) {
        std::string out;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i > 0) out += i + 1 == list.size() ? " or " : ", ";
            out += repr(list[i]);
        }
        return out;
    }

    // Returns an extended copy, because the parent's location is still needed for its other
    // members or items.
    static JsonArray under(const JsonArray& loc, Json step) {
        JsonArray out = loc;
        out.push_back(std::move(step));
        return out;
    }

    // Missing names are reported first, then the members present are checked in the object's
    // order. A name in "required" counts even when "properties" does not describe it.
    void members(const JsonObject& s, const JsonObject& obj, const JsonArray& loc) {
        const Json* props = s.if_contains("properties");
        if (const Json* req = s.if_contains("required"); req && req->is_array())
            for (const Json& name : req->get_array())
                if (name.is_string() && !obj.contains(name.get_string()))
                    fail(under(loc, name), {"Field required", "missing"});
        const Json* extra = s.if_contains("additionalProperties");
        for (const auto& m : obj) {
            // A member's own schema takes precedence; "additionalProperties" is consulted only for
            // names without one. For map_of(integer()) and {"a": 1, "b": "x"} both members use it,
            // giving one issue located at "b". When it is absent or true, undescribed members are
            // accepted unchecked.
            const Json* own =
                props && props->is_object() ? props->get_object().if_contains(m.key()) : nullptr;
            if (own) {
                check(*own, m.value(), under(loc, JsonString(m.key())));
            } else if (extra && extra->is_bool() && !extra->get_bool()) {
                fail(under(loc, JsonString(m.key())), {"Extra inputs are not permitted", "extra_forbidden"});
            } else if (extra && extra->is_object()) {
                check(*extra, m.value(), under(loc, JsonString(m.key())));
            }
        }
    }

    void items(const JsonObject& s, const JsonArray& list, const JsonArray& loc) {
        // Signed, to compare directly with the int64 limits; a limit stored as another kind of
        // number is ignored.
        const auto n = static_cast<std::int64_t>(list.size());
        if (const Json* min = s.if_contains("minItems"); min && min->is_int64() && n < min->get_int64())
            fail(loc,
                 {"List should have at least " + std::to_string(min->get_int64()) + " items", "too_short"});
        if (const Json* max = s.if_contains("maxItems"); max && max->is_int64() && n > max->get_int64())
            fail(loc,
                 {"List should have at most " + std::to_string(max->get_int64()) + " items", "too_long"});
        // Index of the first item that "prefixItems" does not cover. With two prefix schemas and
        // five items, "items" checks indexes 2, 3 and 4; without a prefix it checks all from 0. A
        // list shorter than the prefix leaves the remaining prefix schemas unused.
        std::size_t first = 0;
        if (const Json* prefix = s.if_contains("prefixItems"); prefix && prefix->is_array()) {
            const JsonArray& p = prefix->get_array();
            for (; first < p.size() && first < list.size(); ++first)
                check(p[first], list[first], under(loc, static_cast<std::int64_t>(first)));
        }
        if (const Json* each = s.if_contains("items"))
            for (std::size_t i = first; i < list.size(); ++i)
                check(*each, list[i], under(loc, static_cast<std::int64_t>(i)));
    }

    void text(const JsonObject& s, std::string_view t, const JsonArray& loc) {
        // The length comes from cp_len, not from t.size(), which would count bytes.
        const auto n = static_cast<std::int64_t>(cp_len(t));
        if (const Json* min = s.if_contains("minLength"); min && min->is_int64() && n < min->get_int64())
            fail(loc, {"String should have at least " + std::to_string(min->get_int64()) + " characters",
                       "string_too_short"});
        if (const Json* max = s.if_contains("maxLength"); max && max->is_int64() && n > max->get_int64())
            fail(loc, {"String should have at most " + std::to_string(max->get_int64()) + " characters",
                       "string_too_long"});
    }

    // Both limits are inclusive: with "minimum" 1 the value 1 passes. The comparison is made in
    // double, so integers beyond 2^53 may be rounded first, while the message prints the limit as
    // the schema holds it.
    void bounds(const JsonObject& s, double x, const JsonArray& loc) {
        if (const Json* min = s.if_contains("minimum");
            min && min->is_number() && x < min->to_number<double>())
            fail(loc, {"Input should be greater than or equal to " + py_str(*min), "greater_than_equal"});
        if (const Json* max = s.if_contains("maximum");
            max && max->is_number() && x > max->to_number<double>())
            fail(loc, {"Input should be less than or equal to " + py_str(*max), "less_than_equal"});
    }
};

}  // namespace

// `loc` is where the value itself sits and starts the location of each issue, for example
// ["body"].
std::vector<ValidationIssue> schema_issues(const Json& schema, const Json& value, const JsonArray& loc) {
    Checker c;
    c.check(schema, value, loc);
    // The move is needed: a member of a local object is not moved implicitly on return and would
    // be copied.
    return std::move(c.issues);
}

}  // namespace velmora::net
