// The typed errors route code raises; the router turns each into its answer
// in one place (see Router).
#pragma once

#include "core/json.hpp"
#include "net/headers.hpp"
#include "net/refusal.hpp"

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::net {

// Answered with `status` and the JSON object {"detail": detail}; `detail` is
// a text, or any JSON value (a list or object) where a route needs one.
// `headers` go with the answer (405 carries Allow).
class HttpError : public std::runtime_error {
public:
    explicit HttpError(const Refusal& refusal);
    // The refusal with its data in its text (Refusal::text).
    HttpError(const Refusal& refusal, std::initializer_list<std::string_view> data);
    // A refusal of the request's field `field` (its answer's "field" member).
    HttpError(const Refusal& refusal, std::initializer_list<std::string_view> data, std::string field);
    HttpError(int status, const char* detail, Headers headers = {});
    HttpError(int status, std::string_view detail, Headers headers = {});
    HttpError(int status, Json detail, Headers headers = {});

    int status() const { return status_; }
    const Json& detail() const { return detail_; }
    const Headers& headers() const { return headers_; }
    // The refused field's name; empty when the refusal names none.
    const std::string& field() const { return field_; }

private:
    int status_;
    Json detail_;
    Headers headers_;
    std::string field_;
};

// One failing declared parameter of a request.
struct ValidationIssue {
    JsonArray loc;     // e.g. ["query", "limit"] or ["body"]
    std::string msg;   // e.g. "Field required"
    std::string type;  // e.g. "missing"
};

// A request whose declared parameters fail validation: answered 422 with
// {"detail": [{"loc": [...], "msg": ..., "type": ...}, ...]}, one entry per
// failing parameter, before the handler's own work.
class RequestValidationError : public std::runtime_error {
public:
    explicit RequestValidationError(std::vector<ValidationIssue> issues);
    const std::vector<ValidationIssue>& issues() const { return issues_; }
    // The answer's "detail" list.
    Json detail() const;

private:
    std::vector<ValidationIssue> issues_;
};

}  // namespace velmora::net
