// POST /api/prompt/assist: the prompt enhanced or translated by the local
// model, answered once the run has ended.
#include "prompt/routes/routes_detail.hpp"

#include "comfy/client/client.hpp"
#include "net/http_error.hpp"
#include "net/validate.hpp"
#include "prompt/routes/refusals.hpp"

namespace velmora::prompt::detail {

RouteResult prompt_assist(net::Request& req, const PromptDeps& deps) {
    net::Validator v(req);
    const JsonObject body = v.json_object();
    v.check();
    const AssistText checked = check_assist_text(body);
    std::string te = require_ready(co_await _local_vl(deps));
    const JsonObject graph = build_text_graph(assist_graph_spec(body, checked, te));
    const JsonObject hist = co_await deps.comfy.run(graph, deps.limits.assist);
    std::string text = read_answer(hist);
    if (text.empty()) throw net::HttpError(NO_TEXT_ANSWER);
    co_return net::Response::json(JsonObject{{"text", std::move(text)}, {"model", std::move(te)}});
}

}  // namespace velmora::prompt::detail
