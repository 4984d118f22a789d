#include "net/http_error.hpp"

namespace velmora::net {
namespace {

std::string detail_text(const Json& detail) {
    if (detail.is_string()) return std::string(detail.get_string());
    return dumps_compact(detail);
}

}  // namespace

HttpError::HttpError(const Refusal& refusal) : HttpError(refusal.status, refusal.detail) {}

HttpError::HttpError(const Refusal& refusal, std::initializer_list<std::string_view> data)
    : HttpError(refusal.status, std::string_view(refusal.text(data))) {}

HttpError::HttpError(const Refusal& refusal, std::initializer_list<std::string_view> data, std::string field)
    : HttpError(refusal, data) {
    field_ = std::move(field);
}

HttpError::HttpError(int status, const char* detail, Headers headers)
    : HttpError(status, std::string_view(detail), std::move(headers)) {}

HttpError::HttpError(int status, std::string_view detail, Headers headers)
    : HttpError(status, Json(JsonString(detail)), std::move(headers)) {}

HttpError::HttpError(int status, Json detail, Headers headers)
    : std::runtime_error(detail_text(detail)),
      status_(status),
      detail_(std::move(detail)),
      headers_(std::move(headers)) {}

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

}  // namespace velmora::net
