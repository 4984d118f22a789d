/*
 * Sends one JPEG to a chat-completions endpoint as a base64 data URL and returns the trimmed text
 * of the first choice. openrouter_caption builds the JSON body and awaits the answer, then reads a
 * 200 through message_text and any other status through error_message. A refused call and an
 * answer of the wrong shape both become a std::runtime_error with a text to show, while an
 * exception from the HTTP request itself passes through unchanged.
 */
#include "lora/routes/caption_sources.hpp"

#include "core/base64.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "net/http_client.hpp"

#include <stdexcept>

namespace velmora::lora {

namespace {

constexpr std::chrono::seconds ROUTER_TIMEOUT{120};
constexpr int ROUTER_MAX_TOKENS = 400;

// The assistant's text: a string, or the text parts of a list.
std::string message_text(const Json& content) {
    if (content.is_string()) return std::string(content.get_string());
    std::string out;
    if (const JsonArray* parts = content.if_array())
        for (const Json& part : *parts)
            if (const JsonObject* p = part.if_object()) out += get_str(*p, "text");
    // Content that is neither a string nor a list, null included, gives an empty string rather
    // than an error.
    return out;
}

// The error message of an answer's {"error": {"message"}}, when it has one.
std::string error_message(const std::string& body) {
    try {
        const Json parsed = parse(body);
        if (const JsonObject* o = parsed.if_object())
            if (const JsonObject* e = get_object(*o, "error")) return get_str(*e, "message");
    } catch (const std::exception&) {
    }
    // A body that is not JSON, or holds no error object, ends here, so the caller can still report
    // the status alone.
    return "";
}

}  // namespace

boost::asio::awaitable<std::string> openrouter_caption(net::HttpClient& http, const RouterCall& call,
                                                       std::string jpeg) {
    JsonArray user{
        JsonObject{{"type", "text"}, {"text", "Write the caption of this picture."}},
        JsonObject{{"type", "image_url"},
                   {"image_url", JsonObject{{"url", "data:image/jpeg;base64," + base64_encode(jpeg)}}}}};
    JsonObject body;
    body["model"] = call.model;
    body["messages"] =
        JsonArray{JsonObject{{"role", "system"}, {"content", call.rules + " Answer with the caption alone."}},
                  JsonObject{{"role", "user"}, {"content", std::move(user)}}};
    body["max_tokens"] = ROUTER_MAX_TOKENS;
    net::HttpRequest request;
    request.method = "POST";
    request.url = call.base + "/chat/completions";
    request.headers = {{"Authorization", "Bearer " + call.token}, {"X-Title", "Velmora Studio"}};
    request.body = net::BytesBody{dumps_compact(body), "application/json"};
    request.total_timeout = ROUTER_TIMEOUT;
    const net::HttpResponse answer = co_await http.request(std::move(request));
    // Other 2xx statuses count as failures too. With a message the text ends in "402: message",
    // without one it stops at the number.
    if (answer.status != 200) {
        const std::string why = error_message(answer.body);
        throw std::runtime_error("OpenRouter ответил " + std::to_string(answer.status) +
                                 (why.empty() ? "" : ": " + why));
    }
    std::string text;
    try {
        // at() throws on a missing key and on an empty choices list, so each wrong shape lands in
        // the one catch below.
        const Json parsed = parse(answer.body);
        const Json& choice = parsed.at("choices").at(0);
        text = message_text(choice.at("message").at("content"));
    } catch (const std::exception&) {
        throw std::runtime_error("OpenRouter прислал ответ без текста");
    }
    // Content that is empty or only white space comes back as an empty caption, not as an error.
    co_return py_strip(text);
}

}  // namespace velmora::lora
