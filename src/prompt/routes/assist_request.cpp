/*
 * Turns an assist request's JSON body into the values of a text graph, refusing bad input on the
 * way. `check_assist_text` runs first and needs only the body; `require_ready` then yields the
 * encoder name, and `assist_graph_spec` combines both. `text_field` supplies the defaults for the
 * optional fields.
 */
#include "prompt/routes/routes_internal.hpp"

#include "comfy/client/refusals.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "net/http_error.hpp"
#include "prompt/routes/refusals.hpp"

#include <vector>

namespace velmora::prompt {

std::string require_ready(const JsonObject& record) {
    const auto flag = [&](std::string_view key) { return record_flag(record, key); };
    // The order matters: an offline record also lacks the later flags, so testing them first would
    // report the wrong cause. "te" is read last, once "ready" has shown that an encoder was found.
    if (!flag("online")) throw net::HttpError(comfy::ENGINE_NOT_CONNECTED);
    if (!flag("ready")) throw net::HttpError(MODEL_NOT_DOWNLOADED);
    if (!flag("nodes_ok")) throw net::HttpError(NODE_MISSING);
    return py_str(record.at("te"));
}

}  // namespace velmora::prompt

namespace velmora::prompt::detail {

std::string text_field(const JsonObject& body, std::string_view key, std::string_view def) {
    const Json* v = body.if_contains(key);
    // Falsy values count as missing, so a "mode" of "" becomes "enhance", while " " is truthy,
    // strips to nothing and is refused as unknown.
    return v && truthy(*v) ? py_str(*v) : std::string(def);
}

AssistText check_assist_text(const JsonObject& body) {
    std::vector<std::string> lines;
    // For example " a \n\n b " becomes "a\nb"; text made only of blank lines ends up empty and is
    // refused below.
    for (const auto& line : py_splitlines(text_field(body, "text")))
        if (std::string t = py_strip(line); !t.empty()) lines.push_back(std::move(t));
    AssistText out{join(lines, "\n")};
    if (out.text.empty()) throw net::HttpError(NO_PROMPT_TEXT);
    const std::string mode = py_strip(text_field(body, "mode", "enhance"));
    if (mode != "enhance" && mode != "translate") throw net::HttpError(UNKNOWN_MODE);
    out.translate = mode == "translate";
    return out;
}

TextGraphSpec assist_graph_spec(const JsonObject& body, const AssistText& checked, std::string te) {
    TextGraphSpec spec;
    spec.te = std::move(te);
    spec.prompt = checked.text;
    // Translation returns here, so "template" and "sampling" have no effect on it and no seed is
    // drawn.
    if (checked.translate) {
        spec.instruction = _TRANSLATE_PROMPT_TEMPLATE;
        spec.max_length = 220;
        return spec;
    }
    const std::string custom = py_strip(text_field(body, "template"));
    spec.instruction = custom.empty() ? std::string(_ENHANCE_TATTOO_TEMPLATE) : custom;
    spec.max_length = 320;
    const Json* sampling = body.if_contains("sampling");
    // An absent "sampling" means on; only a falsy value that is present leaves the seed at the
    // default of the spec.
    if (!sampling || truthy(*sampling)) spec.seed = draw_seed();
    return spec;
}

}  // namespace velmora::prompt::detail
