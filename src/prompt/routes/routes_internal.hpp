// Private to the route sources: the handlers, one per route, and what they
// share.
#pragma once

#include "prompt/prompt.hpp"
#include "prompt/routes/routes.hpp"
#include "prompt/text_graph.hpp"

#include "net/request.hpp"
#include "net/response.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::prompt::detail {

using net::RouteResult;

// A request field: `def` when missing or false, else its text form.
std::string text_field(const JsonObject& body, std::string_view key, std::string_view def = "");

// An assist request after the text and mode checks (NO_PROMPT_TEXT,
// UNKNOWN_MODE), before the readiness check.
struct AssistText {
    std::string text;  // lines trimmed, blank ones dropped, joined by "\n"
    bool translate = false;
};
AssistText check_assist_text(const JsonObject& body);

// The rest of an assist request once the model is ready: the graph's values
// for its mode (the seed drawn now when sampling).
TextGraphSpec assist_graph_spec(const JsonObject& body, const AssistText& checked, std::string te);

RouteResult prompt_assist(net::Request& req, const PromptDeps& deps);
RouteResult prompt_assist_stream(net::Request& req, const PromptDeps& deps);
RouteResult prompt_describe(net::Request& req, const PromptDeps& deps);

}  // namespace velmora::prompt::detail
