// The launcher process's blocking JSON client for its own server on the
// loopback address. An error answer whose body is a JSON object comes back as
// an ordinary result (with "http_status"); every other failure is thrown as
// HttpJsonError, and each caller picks its own fallback.
#pragma once

#include "core/json.hpp"

#include <optional>
#include <stdexcept>
#include <string>

namespace velmora::launcher {

// No answer that could be used: nothing listening, refused or reset, time-out,
// an answer that is not UTF-8 JSON, or an error answer without a JSON object.
// `status` is the answer's status code when there was one.
class HttpJsonError : public std::runtime_error {
public:
    explicit HttpJsonError(const std::string& message, std::optional<long> status = std::nullopt)
        : std::runtime_error(message), status(status) {}
    std::optional<long> status;
};

struct HttpJsonOptions {
    // Sent as JSON with Content-Type: application/json; makes the method POST
    // unless `method` is given.
    std::optional<Json> body;
    // Bounds the whole exchange: connection, request and answer.
    double timeout = 2.0;
    // Used when not empty; else POST with a body, GET without.
    std::string method;
};

// One request; blocks its caller. Any thread may call it.
Json _http_json(const std::string& url, const HttpJsonOptions& options = {});

}  // namespace velmora::launcher
