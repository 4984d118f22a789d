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

// Answered with `status` and the JSON object {"detail": ..., "code": ...,
// "params": {...}} (and "field" when it names one): `code` and `params`
// are the refusal's name and the data put into its text (refusal.hpp).
// `headers` go with the answer (405 carries Allow).
class HttpError : public std::runtime_error {
public:
    explicit HttpError(const Refusal& refusal);
    // The refusal with its data in its text (Refusal::text).
    HttpError(const Refusal& refusal, std::initializer_list<std::string_view> data);
    // A refusal of the request's field `field` (its answer's "field" member).
    HttpError(const Refusal& refusal, std::initializer_list<std::string_view> data, std::string field);
    // The refusal in the words of the service that refused: `text` says the
    // same as the refusal's declared text, with what the service knew.
    static HttpError worded(const Refusal& refusal, std::string text);
    // Adds header `name` to the answer (405 carries Allow).
    HttpError& header(std::string name, std::string value);

    int status() const { return status_; }
    const Json& detail() const { return detail_; }
    const std::string& code() const { return code_; }
    const JsonObject& params() const { return params_; }
    const Headers& headers() const { return headers_; }
    // The refused field's name; empty when the refusal names none.
    const std::string& field() const { return field_; }
    // The answer's body.
    JsonObject body() const;

private:
    HttpError(const Refusal& refusal, std::string text, JsonObject params);

    int status_;
    Json detail_;
    std::string code_;
    JsonObject params_;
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
// {"detail": [{"loc": [...], "msg": ..., "type": ...}, ...], "code":
// "request_invalid", "params": {}}, one entry per failing parameter, before
// the handler's own work.
VELMORA_REFUSAL(REQUEST_INVALID, 422, "<each failing parameter: where, why and the kind of fault>");
class RequestValidationError : public std::runtime_error {
public:
    explicit RequestValidationError(std::vector<ValidationIssue> issues);
    const std::vector<ValidationIssue>& issues() const { return issues_; }
    // The answer's "detail" list.
    Json detail() const;
    // The answer's body.
    JsonObject body() const;

private:
    std::vector<ValidationIssue> issues_;
};

}  // namespace velmora::net
