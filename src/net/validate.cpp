/*
 * Reads a route's query parameters, JSON body and form parts, and collects failures in issues_
 * instead of stopping at the first. A failing read returns an empty value, a default or null, and
 * check() later throws what was collected as one RequestValidationError. read_object does the work
 * for both body methods; a body that is not UTF-8 is not collected but ends the request at once
 * with an HttpError.
 */
#include "net/validate.hpp"

#include "core/py.hpp"
#include "net/body_refusals.hpp"
#include "net/json_body.hpp"

namespace velmora::net {
namespace {

JsonArray loc_of(std::string_view where, std::string_view name) {
    JsonArray loc;
    loc.emplace_back(where);
    loc.emplace_back(name);
    return loc;
}

// Changes ASCII letters only and does not depend on the locale.
std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

void Validator::fail(JsonArray loc, std::string msg, std::string type) {
    issues_.push_back({std::move(loc), std::move(msg), std::move(type)});
}

// Leaves issues_ in place, so a further call throws again.
void Validator::check() const {
    if (!issues_.empty()) throw RequestValidationError(issues_);
}

// Only absence fails; a parameter that is present but empty is returned without an issue.
std::string Validator::require_query(std::string_view name) {
    auto v = req_.query(name);
    if (!v) {
        fail(loc_of("query", name), "Field required", "missing");
        return {};
    }
    return *v;
}

// nullopt has two meanings here: an absent parameter records nothing, one that py_int rejects by
// throwing records an issue.
std::optional<std::int64_t> Validator::query_int(std::string_view name) {
    const auto v = req_.query(name);
    if (!v) return std::nullopt;
    try {
        return py_int(Json(JsonString(*v)));
    } catch (const std::exception&) {
        fail(loc_of("query", name), "Input should be a valid integer, unable to parse string as an integer",
             "int_parsing");
        return std::nullopt;
    }
}

// The default also replaces a value that failed to parse, so the result alone does not show the
// failure.
std::int64_t Validator::query_int(std::string_view name, std::int64_t def) {
    return query_int(name).value_or(def);
}

std::optional<double> Validator::query_float(std::string_view name) {
    const auto v = req_.query(name);
    if (!v) return std::nullopt;
    try {
        return py_float(Json(JsonString(*v)));
    } catch (const std::exception&) {
        fail(loc_of("query", name), "Input should be a valid number, unable to parse string as a number",
             "float_parsing");
        return std::nullopt;
    }
}

double Validator::query_float(std::string_view name, double def) {
    return query_float(name).value_or(def);
}

// An empty value matches neither list and is recorded as a failure, unlike an absent one.
std::optional<bool> Validator::query_bool(std::string_view name) {
    const auto v = req_.query(name);
    if (!v) return std::nullopt;
    const std::string s = lower(*v);
    if (s == "1" || s == "true" || s == "yes" || s == "on" || s == "t" || s == "y") return true;
    if (s == "0" || s == "false" || s == "no" || s == "off" || s == "f" || s == "n") return false;
    fail(loc_of("query", name), "Input should be a valid boolean, unable to interpret input", "bool_parsing");
    return std::nullopt;
}

bool Validator::query_bool(std::string_view name, bool def) {
    return query_bool(name).value_or(def);
}

std::optional<JsonObject> Validator::read_object(bool required) {
    // Set ahead of the early returns, so it is also noted for an empty or refused body.
    if (req_.reads()) req_.reads()->json = true;
    const std::string& body = req_.body();
    // Tested before the Content-Type, so a request without a body counts as missing or absent, not
    // as the wrong type.
    if (body.empty()) {
        if (required) {
            JsonArray loc;
            loc.emplace_back("body");
            fail(std::move(loc), "Field required", "missing");
        }
        return std::nullopt;
    }
    JsonArray loc;
    loc.emplace_back("body");
    if (!json_content_type(req_.header("content-type"))) {
        fail(std::move(loc), "Input should be a valid dictionary", "dict_type");
        return std::nullopt;
    }
    auto kept = req_.take_json_parse();
    JsonBodyParse parsed = kept ? std::move(*kept) : parse_json_body(req_);
    // Thrown rather than recorded, so issues collected so far are not reported.
    if (std::holds_alternative<BodyNotUtf8>(parsed)) throw HttpError(BODY_NOT_UTF8);
    if (const auto* e = std::get_if<JsonError>(&parsed)) {
        // The position of the error becomes the last step of the location, such as ["body", 17].
        loc.emplace_back(static_cast<std::int64_t>(e->position));
        fail(std::move(loc), "JSON decode error", "json_invalid");
        return std::nullopt;
    }
    Json& value = std::get<Json>(parsed);
    if (!value.is_object()) {
        fail(std::move(loc), "Input should be a valid dictionary", "dict_type");
        return std::nullopt;
    }
    // `value` refers into the local `parsed`, so its object can be moved out instead of copied.
    return std::move(value.get_object());
}

JsonObject Validator::json_object() {
    // A failed body gives the same empty object as a sent "{}"; only the recorded issue tells them
    // apart.
    return read_object(true).value_or(JsonObject{});
}

std::optional<JsonObject> Validator::optional_json_object() {
    return read_object(false);
}

// Null when the part is missing, so call check() before using the pointer.
const FormPart* Validator::require_part(const Form& form, std::string_view name) {
    const FormPart* part = form.get(name);
    if (!part) fail(loc_of("body", name), "Field required", "missing");
    return part;
}

}  // namespace velmora::net
