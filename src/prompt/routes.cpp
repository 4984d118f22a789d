#include "prompt/internal.hpp"

#include <memory>

namespace velmora::prompt {

namespace {
// A data address of the largest fetched picture (40 MiB) fits, with room
// for the form or JSON around it.
constexpr std::size_t MAX_DESCRIBE_BODY = 64u << 20;
using Handler = detail::RouteResult (*)(net::Request&, const PromptDeps&);

// The services live in the coroutine's frame for the whole request.
detail::RouteResult serve(net::Request& req, PromptDeps deps, Handler handler) {
    co_return co_await handler(req, deps);
}

}  // namespace

void register_prompt_routes(net::Router& router, std::function<PromptDeps()> deps) {
    const auto route = [&](const char* pattern, const char* name, auto handler,
                           net::RouteOptions options = {}) {
        options.name = name;
        router.post(
            pattern, [deps, handler](net::Request& req) { return serve(req, deps(), handler); },
            std::move(options));
    };
    net::RouteOptions describe;
    describe.max_body = MAX_DESCRIBE_BODY;
    route("/api/prompt/describe", "prompt_describe", &detail::prompt_describe, describe);
    route("/api/prompt/assist", "prompt_assist", &detail::prompt_assist);
    route("/api/prompt/assist/stream", "prompt_assist_stream", &detail::prompt_assist_stream);
}

}  // namespace velmora::prompt
