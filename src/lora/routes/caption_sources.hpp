// Where a caption comes from: the local vision-language model on the engine
// (the prompt assistant's description graph), or a model of the model
// router service (OpenRouter's chat-completions API) that is sent the
// picture. Both take the picture as the model sees it (a JPEG within
// 1024 px) and return its text, not yet with the trigger word; a failure is
// a std::runtime_error in the words to show.
#pragma once

#include "prompt/prompt.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace velmora::net {
class HttpClient;
}

namespace velmora::lora {

// The model asked when the request names none.
inline constexpr std::string_view DEFAULT_OPENROUTER_MODEL = "google/gemini-2.5-flash";

boost::asio::awaitable<std::string> local_caption(const prompt::PromptDeps& deps, const std::string& te,
                                                  std::string jpeg);

struct RouterCall {
    std::string base;   // the API base ("https://openrouter.ai/api/v1")
    std::string token;  // sent as the bearer token, never logged or shown
    std::string model;
    std::string rules;  // the caption rules, as the system message
};
boost::asio::awaitable<std::string> openrouter_caption(net::HttpClient& http, const RouterCall& call,
                                                       std::string jpeg);

}  // namespace velmora::lora
