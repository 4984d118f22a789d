// Ideas: a plan of quick sketches run as one ephemeral job, an idea's
// picture, and keeping an idea as a library item.
#include "fast/routes/routes_internal.hpp"

#include "comfy/client/client.hpp"
#include "comfy/client/refusals.hpp"
#include "core/is_file.hpp"
#include "core/read_file.hpp"
#include "core/text.hpp"
#include "fast/fast_ai.hpp"
#include "fast/routes/payload.hpp"
#include "fast/routes/refusals.hpp"
#include "jobs/job_manager.hpp"
#include "library/events.hpp"
#include "library/library.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"
#include "net/refusals.hpp"

#include <algorithm>

namespace velmora::fast::detail {

namespace {

namespace fs = std::filesystem;

// The picture of an idea id that may name one; 404 otherwise.
fs::path idea_path(const net::Request& req, const FastRoutesDeps& deps) {
    // The id becomes part of a file path. With ASCII letters and digits alone it holds no slash or
    // dot, so something like "../x" ends in 404 before a path is built.
    const std::string& id = req.path_param("idea_id");
    // An empty id names no idea either.
    if (id.empty() || !only_ascii_alnum(id)) throw net::HttpError(net::NOT_FOUND);
    return deps.jobs.idea_path(id);
}

}  // namespace

// Reads the form, has FastAI plan the sketches, turns each planned run into a job run and submits
// them together. The answer is the job's public record; the pictures are fetched later by idea id.
RouteResult fast_idea(net::Request& req, const FastRoutesDeps& deps) {
    // Tested before the form is read and before the plan, which would need the engine's model
    // lists.
    if (!deps.comfy.online()) throw net::HttpError(comfy::ENGINE_OFFLINE);
    const net::Form form = co_await req.form();
    const net::FormPart* payload_part = form.get("payload");
    // A payload sent as a file part counts as absent, so the defaults apply.
    const IdeaPayload p =
        read_idea_payload(payload_part && !payload_part->is_file() ? payload_part->text() : "");
    std::optional<std::string> frame;
    // A text field named "image" is ignored. The pointer leads into `form`, which stays alive in
    // this coroutine while the worker reads the bytes.
    if (const net::FormPart* image = form.get("image"); image && image->is_file())
        frame = co_await net::run_blocking([image] { return image->bytes(); });
    IdeaPlan plan;
    try {
        plan = co_await deps.fast.idea_plan(p.prompt, p.negative, p.width, p.height, p.count, p.denoise,
                                            std::move(frame));
    } catch (const FastError& e) {
        throw net::HttpError(e.refusal(), {e.file()});
    }
    std::vector<jobs::Run> runs;
    for (std::size_t i = 0; i < plan.runs.size(); ++i) {
        // Width, height and denoise come from the plan, not the request: they are the snapped size
        // and the share really used, which is 1.0 when no frame takes part.
        JsonObject values;
        values["prompt"] = p.prompt_value;
        values["seed"] = plan.runs[i].seed;
        values["width"] = plan.width;
        values["height"] = plan.height;
        values["denoise"] = plan.denoise;
        values["preset"] = plan.preset;
        runs.push_back(jobs::Run{.index = int(i),
                                 .seed = plan.runs[i].seed,
                                 .api_prompt = std::move(plan.runs[i].graph),
                                 .values = std::move(values)});
    }
    // The first graph speaks for all: the runs differ only in their seed, so they have the same
    // nodes. front() is valid because a plan holds at least one run. This has to come before
    // submit(), which takes the runs away.
    std::map<std::string, std::string> titles;
    for (const auto& [id, node] : runs.front().api_prompt.as_object())
        titles[std::string(id)] = std::string(node.at("class_type").as_string());
    const auto job = co_await deps.jobs.submit("fast:idea", "Idea · " + plan.preset, std::move(titles),
                                               std::move(runs), true);
    co_return net::Response::json(job->public_());
}

RouteResult fast_idea_image(net::Request& req, const FastRoutesDeps& deps) {
    const fs::path path = idea_path(req, deps);
    // The disk is asked on a worker so that a slow drive does not hold up the event loop.
    if (!co_await net::run_blocking([&] { return is_file(path); })) throw net::HttpError(net::NOT_FOUND);
    co_return net::Response::file(path, "image/png");
}

// Copies the idea's picture into the library together with its record, then tells the open tabs
// about the new item.
RouteResult fast_idea_keep(net::Request& req, const FastRoutesDeps& deps) {
    const fs::path path = idea_path(req, deps);
    if (!co_await net::run_blocking([&] { return is_file(path); })) throw net::HttpError(net::NOT_FOUND);
    const JsonObject meta_in = deps.jobs.idea_record(req.path_param("idea_id"));
    JsonObject meta;
    meta["workflow_id"] = "fast:idea";
    // A record may lack members: the workflow then reads "Idea", and prompt and seed become null.
    // The whole record is also kept under "params".
    const Json* workflow = meta_in.if_contains("workflow");
    meta["workflow"] = workflow ? *workflow : Json("Idea");
    const Json* prompt = meta_in.if_contains("prompt");
    meta["prompt"] = prompt ? *prompt : Json(nullptr);
    const Json* seed = meta_in.if_contains("seed");
    meta["seed"] = seed ? *seed : Json(nullptr);
    meta["params"] = meta_in;
    // Reading the file and adding the item both block, so they share one trip to a worker. The
    // lambda's references stay valid because this coroutine waits for it.
    JsonObject item =
        co_await net::run_blocking([&] { return deps.library.add(read_file(path), "generation", meta); });
    // Sent only after add() has succeeded, so no tab hears of an item that was not stored.
    deps.broadcast(library::item_event(item));
    co_return net::Response::json(item);
}

}  // namespace velmora::fast::detail
