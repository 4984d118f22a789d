/*
 * Builds the errors that carry a refusal's status, code, text and params, and turns them into JSON
 * answer bodies. The public HttpError constructors and worded all end in the private constructor,
 * which stores one text both as the exception's message and as the body's detail.
 * RequestValidationError keeps a list of issues instead and builds its detail from them on each
 * call.
 */
#include "net/http_error.hpp"

namespace velmora::net {
namespace {

// Each piece of `data` under its placeholder's key, in the text's order.
JsonObject params_of(const Refusal& refusal, std::initializer_list<std::string_view> data) {
    JsonObject out;
    auto next = data.begin();
    for (const std::string& key : refusal.param_keys()) {
        // Keys and data pair up by position and the shorter side ends the pairing: with two keys
        // and one piece of data, the second key gets no entry.
        if (next == data.end()) break;
        out[key] = *next++;
    }
    return out;
}

}  // namespace

HttpError::HttpError(const Refusal& refusal, std::string text, JsonObject params)
    : std::runtime_error(text),
      status_(refusal.status),
      detail_(JsonString(text)),
      code_(refusal.code()),
      params_(std::move(params)) {}

HttpError::HttpError(const Refusal& refusal) : HttpError(refusal, std::string(refusal.detail), {}) {}

HttpError::HttpError(const Refusal& refusal, std::initializer_list<std::string_view> data)
    : HttpError(refusal, refusal.text(data), params_of(refusal, data)) {}

HttpError::HttpError(const Refusal& refusal, std::initializer_list<std::string_view> data, std::string field)
    : HttpError(refusal, data) {
    // A delegating constructor cannot initialize members as well, so the field is set once the
    // delegated one has finished.
    field_ = std::move(field);
}

HttpError& HttpError::header(std::string name, std::string value) {
    // Appending leaves an earlier header of the same name in place.
    headers_.push_back({std::move(name), std::move(value)});
    return *this;
}

HttpError HttpError::worded(const Refusal& refusal, std::string text) {
    return HttpError(refusal, std::move(text), {});
}

JsonObject HttpError::body() const {
    JsonObject body;
    body["detail"] = detail_;
    body["code"] = code_;
    body["params"] = params_;
    if (!field_.empty()) body["field"] = field_;
    return body;
}

RequestValidationError::RequestValidationError(std::vector<ValidationIssue> issues)
    : std::runtime_error("request validation failed"), issues_(std::move(issues)) {}

Json RequestValidationError::detail() const {
    JsonArray list;
    for (const auto& issue : issues_) {
        JsonObject entry;
        entry["loc"] = issue.loc;
        entry["msg"] = issue.msg;
        entry["type"] = issue.type;
        list.push_back(std::move(entry));
    }
    return list;
}

JsonObject RequestValidationError::body() const {
    return JsonObject{{"detail", detail()}, {"code", REQUEST_INVALID.code()}, {"params", JsonObject{}}};
}

}  // namespace velmora::net
