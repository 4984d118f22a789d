/*
 * Registers the three prompt routes and describes each one's request, answer and refusals for the
 * schema. The handlers live elsewhere; here they are bound to one shared services record kept by
 * the router. The refusal lists are built up from a common readiness set, so they have to be kept
 * in step with what the handlers throw.
 */
#include "prompt/routes/routes_internal.hpp"

#include "comfy/client/refusals.hpp"
#include "library/url_fetch.hpp"
#include "prompt/routes/refusals.hpp"

namespace velmora::prompt {

namespace {
// A data address of the largest fetched picture (40 MiB) fits, with room
// for the form or JSON around it.
constexpr std::size_t MAX_DESCRIBE_BODY = 64u << 20;
}  // namespace

void register_prompt_routes(net::Router& router, const PromptRoutesDeps& deps) {
    // The handlers below capture `d` by reference and run long after this function has returned,
    // so they must refer to the copy held through the router and not to the `deps` parameter.
    const auto& d = router.hold(deps);
    using namespace net::schema;
    // Shared by both assist routes, which read the body through the same functions. The defaults
    // only document behaviour: "enhance" and sampling on are applied in `check_assist_text` and
    // `assist_graph_spec`, so a change there has to be repeated here.
    const Json assist =
        object({{"text", str(), true, "the prompt to rewrite"},
                {"mode", with_default(one_of({"enhance", "translate"}), "enhance"), false},
                {"template", str(), false, "enhance only: an instruction that replaces the built-in one"},
                {"sampling", with_default(boolean(), true), false, "enhance only: generate with sampling"}});
    const Json answer =
        object({{"text", str(), true}, {"model", str(), true, "the text encoder file that wrote it"}});
    // The readiness refusals every route gives before it runs the model, and
    // the engine's errors, answered 502 with their message.
    const std::vector<net::Answer> not_ready = {comfy::ENGINE_NOT_CONNECTED, MODEL_NOT_DOWNLOADED,
                                                NODE_MISSING, comfy::ENGINE_ERROR};
    // Takes the list by value and extends that copy, so `not_ready` and `assist_refusals` stay
    // unchanged for the next route that starts from them.
    const auto with = [](std::vector<net::Answer> answers, std::initializer_list<net::Answer> more) {
        answers.insert(answers.end(), more);
        return answers;
    };
    // Both refusals come from `check_assist_text`, which the two assist handlers call before they
    // look at readiness.
    const std::vector<net::Answer> assist_refusals = with(not_ready, {NO_PROMPT_TEXT, UNKNOWN_MODE});
    // The one route here with its own body limit, because a picture may arrive inside the request.
    // Its list also names the `library` refusals, since `web_picture` lets the errors of the fetch
    // pass through.
    router.post(
        "/api/prompt/describe", [&d](net::Request& req) { return detail::prompt_describe(req, d); },
        {.name = "prompt_describe",
         .summary = "Describe a picture as an image-generation prompt with the local vision-language model",
         .max_body = MAX_DESCRIBE_BODY,
         .doc = {.json = object({{"library_id", str(), false, "a library item id; wins over url"},
                                 {"url", str(), false, "a data:image/ address or a public http(s) address"}}),
                 .form = {{"file", binary(), true, "the picture file"}},
                 .answer = answer,
                 .answers =
                     with(not_ready, {NO_IMAGE_FILE, NOT_IN_LIBRARY, NO_IMAGE_GIVEN, library::ONLY_HTTP_LINKS,
                                      library::CANNOT_RESOLVE_HOST, library::FORBIDDEN_TARGET,
                                      library::TOO_MANY_REDIRECTS, library::SITE_ANSWERED,
                                      library::DOWNLOAD_FAILED, library::IMAGE_TOO_LARGE, IMAGE_LOAD_FAILED,
                                      EMPTY_IMAGE, IMAGE_UNREADABLE, NO_DESCRIPTION})}});
    // Adds NO_TEXT_ANSWER because this handler waits for the run to end and can still choose the
    // HTTP status.
    router.post(
        "/api/prompt/assist", [&d](net::Request& req) { return detail::prompt_assist(req, d); },
        {.name = "prompt_assist",
         .summary = "Enhance a prompt or translate it into English with the local model",
         .doc = {.json = assist, .answer = answer, .answers = with(assist_refusals, {NO_TEXT_ANSWER})}});
    // NO_TEXT_ANSWER is left out of this list: by the time the model's text is known the event
    // stream is open, and the failure is sent as a frame.
    router.post(
        "/api/prompt/assist/stream", [&d](net::Request& req) { return detail::prompt_assist_stream(req, d); },
        {.name = "prompt_assist_stream",
         .summary = "Enhance or translate a prompt, streamed as server-sent events of the text so far",
         .doc = {.json = assist, .answer_type = "text/event-stream", .answers = assist_refusals}});
}

}  // namespace velmora::prompt
