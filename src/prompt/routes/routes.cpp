#include "prompt/routes/routes.hpp"

#include "prompt/routes/routes_detail.hpp"

namespace velmora::prompt {

namespace {
// A data address of the largest fetched picture (40 MiB) fits, with room
// for the form or JSON around it.
constexpr std::size_t MAX_DESCRIBE_BODY = 64u << 20;
using Handler = detail::RouteResult (*)(net::Request&, const PromptDeps&);
}  // namespace

void register_prompt_routes(net::Router& router, const PromptRoutesDeps& deps) {
    const auto& d = router.hold(deps);
    const auto route = [&](const char* pattern, const char* name, Handler handler,
                           net::RouteOptions options) {
        options.name = name;
        router.post(
            pattern, [&d, handler](net::Request& req) { return handler(req, d); }, std::move(options));
    };
    using namespace net::schema;
    const Json assist =
        object({{"text", str(), true, "the prompt to rewrite"},
                {"mode", with_default(one_of({"enhance", "translate"}), "enhance"), false},
                {"template", str(), false, "enhance only: an instruction that replaces the built-in one"},
                {"sampling", with_default(boolean(), true), false, "enhance only: generate with sampling"}});
    const Json answer =
        object({{"text", str(), true}, {"model", str(), true, "the text encoder file that wrote it"}});
    route(
        "/api/prompt/describe", "prompt_describe", &detail::prompt_describe,
        {.summary = "Describe a picture as an image-generation prompt with the local vision-language model",
         .max_body = MAX_DESCRIBE_BODY,
         .doc = {.json = object({{"library_id", str(), false, "a library item id; wins over url"},
                                 {"url", str(), false, "a data:image/ address or a public http(s) address"}}),
                 .form = {{"file", binary(), true, "the picture file"}},
                 .answer = answer}});
    route("/api/prompt/assist", "prompt_assist", &detail::prompt_assist,
          {.summary = "Enhance a prompt or translate it into English with the local model",
           .doc = {.json = assist, .answer = answer}});
    route("/api/prompt/assist/stream", "prompt_assist_stream", &detail::prompt_assist_stream,
          {.summary = "Enhance or translate a prompt, streamed as server-sent events of the text so far",
           .doc = {.json = assist, .answer_type = "text/event-stream"}});
}

}  // namespace velmora::prompt
