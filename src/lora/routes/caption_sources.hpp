// The caption source beside the local vision-language model on the engine
// (prompt::describe_picture): a model of the model router service
// (OpenRouter's chat-completions API) that is sent the picture. It takes the
// picture as the model sees it (a JPEG within 1024 px) and returns its text,
// not yet with the trigger word; a failure is a std::runtime_error in the
// words to show.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>

namespace velmora::net {
class HttpClient;
}

namespace velmora::lora {

// The model asked when the request names none.
inline constexpr std::string_view DEFAULT_OPENROUTER_MODEL = "google/gemini-2.5-flash";

struct RouterCall {
    std::string base;   // the API base ("https://openrouter.ai/api/v1")
    std::string token;  // sent as the bearer token, never logged or shown
    std::string model;
    std::string rules;  // the caption rules, as the system message
};
boost::asio::awaitable<std::string> openrouter_caption(net::HttpClient& http, const RouterCall& call,
                                                       std::string jpeg);

}  // namespace velmora::lora
