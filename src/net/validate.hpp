// Declared parameters of a route, checked before the handler's own work:
// every failing one becomes an entry of one 422 answer
// ({"detail": [{"loc", "msg", "type"}, ...]}), as a framework validating
// declared query, body and form parameters answers.
//
//     net::Validator v(req);
//     auto id = v.require_query("id");
//     auto limit = v.query_int("limit", 50);
//     auto body = v.json_object();
//     v.check();  // throws RequestValidationError when anything failed
//
// Values of failing parameters are defaults; use them only after check().
#pragma once

#include "core/json.hpp"
#include "net/http_error.hpp"
#include "net/multipart.hpp"
#include "net/request.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::net {

class Validator {
public:
    explicit Validator(const Request& req) : req_(req) {}

    // Query parameters (a repeated one: its last value).
    std::string require_query(std::string_view name);
    std::optional<std::string> optional_query(std::string_view name) const { return req_.query(name); }
    std::optional<std::int64_t> query_int(std::string_view name);
    std::int64_t query_int(std::string_view name, std::int64_t def);
    std::optional<double> query_float(std::string_view name);
    double query_float(std::string_view name, double def);
    // "1", "true", "yes", "on", "t", "y" and "0", "false", "no", "off", "f",
    // "n", in any letter case.
    std::optional<bool> query_bool(std::string_view name);
    bool query_bool(std::string_view name, bool def);

    // A body declared as a JSON object. An empty body is "missing"; a body
    // that is not JSON (by Content-Type or by parse) or not an object fails;
    // bytes that are not UTF-8 are answered 400 "There was an error parsing
    // the body" at once. A large body was parsed on the worker pool by the
    // router (parse_large_json_body); its kept outcome is used, not parsed
    // again.
    JsonObject json_object();
    // The same for an optional body: nullopt when no body was sent.
    std::optional<JsonObject> optional_json_object();

    // A required part of a form (the last of that name, file or text field).
    const FormPart* require_part(const Form& form, std::string_view name);

    // Records a failure of the route's own declared parameter.
    void fail(JsonArray loc, std::string msg, std::string type);
    const std::vector<ValidationIssue>& issues() const { return issues_; }
    // Throws RequestValidationError when any parameter failed.
    void check() const;

private:
    std::optional<JsonObject> read_object(bool required);
    const Request& req_;
    std::vector<ValidationIssue> issues_;
};

}  // namespace velmora::net
