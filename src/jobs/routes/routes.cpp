/*
 * Serves the workflow and job endpoints and describes them for the API documentation. The handlers
 * in detail are coroutines that receive the request and a set of dependencies, ask the registry,
 * the engine client or the job manager, and answer with JSON; a missing record or a registry
 * exception becomes an HTTP refusal on the way. Generating takes two stages: prepare turns the
 * request into a Prepared, which submit_runs consumes. The schema builders are written by hand and
 * attached to the routes by the two register functions, so a change to what a handler reads or
 * answers has to be repeated in them.
 */
#include "jobs/routes/routes_internal.hpp"

#include "comfy/client/client.hpp"
#include "comfy/client/refusals.hpp"
#include "controls/refusals.hpp"
#include "jobs/job_manager.hpp"
#include "jobs/job_schema.hpp"
#include "jobs/routes/generate.hpp"
#include "jobs/routes/generate_prepared.hpp"
#include "jobs/routes/refusals.hpp"
#include "library/routes/refusals.hpp"
#include "model_index/model_index.hpp"
#include "net/http_error.hpp"
#include "net/validate.hpp"
#include "workflows/analyze/analyze.hpp"
#include "workflows/registry/registry.hpp"

namespace velmora::jobs {

namespace detail {

RouteResult list_workflows(net::Request&, const WorkflowRoutesDeps& d) {
    JsonArray list = co_await d.workflows.list();
    co_return net::Response::json(JsonObject{{"workflows", std::move(list)}});
}

RouteResult get_workflow(net::Request& req, const WorkflowRoutesDeps& d) {
    net::Validator v(req);
    const std::string id = v.require_query("id");
    v.check();
    // Tested before the registry is asked, so with the engine offline even an unknown id is
    // answered with ENGINE_OFFLINE and not with a 404.
    if (!d.comfy.online()) throw net::HttpError(comfy::ENGINE_OFFLINE);
    workflows::WorkflowPtr wf;
    try {
        // The two registry exceptions caught below are kept apart: an id that leads nowhere gives
        // 404, a workflow that exists but cannot be used gives 422 with the reason. Other
        // exceptions pass through to the caller.
        wf = co_await d.workflows.get(id);
    } catch (const workflows::WorkflowMissing&) {
        throw net::HttpError(WORKFLOW_NOT_FOUND);
    } catch (const workflows::WorkflowInvalid& e) {
        throw net::HttpError(WORKFLOW_INVALID, {e.what()});
    }
    co_return net::Response::json(wf->detail());
}

// Drops the registry's state first, then renews the engine's node catalogue and the model index,
// and lists last, so the answer is built after the renewals. With the engine offline the middle
// steps are skipped and the request still succeeds with a list.
RouteResult refresh_workflows(net::Request&, const WorkflowRoutesDeps& d) {
    d.workflows.invalidate();
    if (d.comfy.online()) {
        co_await d.comfy.object_info(true);
        co_await d.index.refresh();
    }
    JsonArray list = co_await d.workflows.list();
    co_return net::Response::json(JsonObject{{"workflows", std::move(list)}});
}

RouteResult list_jobs(net::Request&, const JobRoutesDeps& d) {
    co_return net::Response::json(JsonObject{{"jobs", d.jobs.list()}});
}

RouteResult cancel_job(net::Request& req, const JobRoutesDeps& d) {
    // An empty result means no job has this id. Otherwise the answer is the job's public form, the
    // same one submit_runs returns for a new job.
    const auto job = co_await d.jobs.cancel(req.path_param("job_id"));
    if (!job) throw net::HttpError(JOB_NOT_FOUND);
    co_return net::Response::json(job->public_());
}

// The request is read in the first stage alone; submit_runs gets no access to it, so whatever the
// runs need has to travel in Prepared. A refusal thrown by prepare ends the request before any run
// is built.
RouteResult generate(net::Request& req, const JobRoutesDeps& d) {
    Prepared prepared = co_await prepare(req, d);
    net::Response answer = co_await submit_runs(std::move(prepared), d);
    co_return answer;
}

}  // namespace detail

namespace {

using namespace net::schema;

// The members shared by the list and the detail answers. Both builders below start from a fresh
// copy and extend it, so a member added here appears in both documents.
Json workflow_summary_schema() {
    return object({{"id", str(), true, "\"builtin:\" + preset id, \"comfy:\" + path or \"local:\" + path"},
                   {"name", str(), true},
                   {"source", one_of({"builtin", "comfy", "local"}), true},
                   {"kind", nullable(one_of(analyze::KINDS)), true},
                   {"ready", boolean(), true, "the engine has every node class and required model"}});
}

Json workflow_list_schema() {
    Json entry = workflow_summary_schema();
    // A reference into entry, so the members have to be added before entry is moved into the
    // array. They are not entered under "required", which documents them as members that may be
    // absent.
    JsonObject& props = entry.as_object()["properties"].as_object();
    props["missing_nodes"] = boolean();
    props["has_prompt"] = boolean();
    props["family"] = described(str(), "a built-in preset's model family");
    props["focus"] = described(boolean(), "a built-in preset's focus flag, for the web UI");
    return object({{"workflows", array(std::move(entry)), true}});
}

// Workflow::detail() gives every member of it.
Json workflow_detail_schema() {
    Json s = workflow_summary_schema();
    JsonObject& props = s.as_object()["properties"].as_object();
    props["schema"] = described(workflows::parameter_schema_doc(),
                                "the parameter form: its controls, image slots, LoRAs and switchable steps");
    props["missing_types"] = array(str());
    props["warnings"] = array(str());
    // A new property counts as optional until its name is also in "required", so the three keys
    // added above are listed again here. Without this the document would say that a detail answer
    // may lack its schema.
    JsonArray& required = s.as_object()["required"].as_array();
    for (const char* key : {"schema", "missing_types", "warnings"}) required.emplace_back(key);
    return s;
}

// The default of "enabled" matches submit_runs, where a unit without the key counts as switched
// on. "type", "strength", "start" and "end" are the keys copied into the run's record, with null
// for those left out, so renaming one here means changing control_record as well.
Json control_unit_schema() {
    return object(
        {{"enabled", with_default(boolean(), true)},
         {"type", described(str(), "a control type such as \"depth\", \"reference\" or \"style_ref\"")},
         {"preprocess", with_default(boolean(), true)},
         {"preprocessor", any()},
         {"strength", number()},
         {"start", number()},
         {"end", number()}});
}

// The JSON text of the "payload" part; every key may be left out.
Json payload_schema() {
    // Documents the defaults that the code applies elsewhere; changing a value here does not
    // change the behaviour. For instance, a LoRA sent with a name alone is recorded by
    // enabled_loras as switched on with strength 1.0, as stated below.
    Json s = object(
        {{"workflow_id", str(), false,
          "a workflow id from GET /api/workflows, e.g. \"builtin:sdxl\" (none names no workflow: 404)"},
         {"values", with_default(map_of(any()), JsonObject{}), false,
          "parameter key to value (keys from GET /api/workflow), e.g. {\"prompt\": \"a red fox\", "
          "\"seed\": 42}; a seed of -1 or null asks for a new random seed per run"},
         {"count", with_default(integer(), 1), false, "number of runs, kept within 1..16"},
         {"edit_mode", with_default(boolean(), false), false, "a built-in preset's own edit mode"},
         {"controls", with_default(array(control_unit_schema()), JsonArray{}), false,
          "control units; unit i takes its picture from the part \"control:i\""},
         {"loras", with_default(array(object({{"name", str(), true},
                                              {"strength", with_default(number(), 1.0)},
                                              {"enabled", with_default(boolean(), true)}})),
                                JsonArray{})},
         {"lora_overrides", with_default(map_of(any()), JsonObject{})},
         {"toggles", with_default(map_of(any()), JsonObject{})},
         {"image_latent", with_default(map_of(any()), JsonObject{})},
         {"image_mask", with_default(map_of(any()), JsonObject{})},
         {"fewer_steps", with_default(boolean(), false), false, "fewer steps with partial denoising"},
         {"krea", map_of(any()), false, "Krea 2 creativity and slider controls"}});
    // Attached to the finished schema as a list with one complete request: a single run of a
    // built-in preset with a prompt and denoise 1.
    s.as_object()["examples"] =
        JsonArray{JsonObject{{"workflow_id", "builtin:sdxl"},
                             {"values", JsonObject{{"prompt", "a red fox"}, {"denoise", 1}}},
                             {"count", 1}}};
    return s;
}

// Describes the multipart form, the answer and the refusals of the generate route. Names in braces
// are patterns: "image:{node}" stands for parts such as "image:4", and "control:{index}" counts
// from 0, so the first unit's picture is "control:0". The refusals cover both stages of the
// handler; INVALID_PAYLOAD and CONTROL_VALUE_NOT_NUMBER, for example, are thrown while the runs
// are built. A new refusal in either stage belongs in this list too.
net::RouteDoc generate_doc() {
    return {
        .form = {{"payload", payload_schema(), false,
                  "The request as JSON text ({} when absent), e.g. {\"workflow_id\": \"builtin:sdxl\", "
                  "\"values\": {\"prompt\": \"a red fox\", \"denoise\": 1}}. The answer is the new job: "
                  "follow it with GET /api/jobs until its status is done; its results are library items. "
                  "Pictures go in file parts: \"image:\" + node for each image slot, \"mask:\" + node for "
                  "its mask, \"control:\" + i for control unit i."},
                 {"image:canvas", binary(), false,
                  "the canvas picture (any picture; with denoise 1 it only sets the size), required by a "
                  "workflow with this image slot: every built-in preset, the example's included, has it, "
                  "and a workflow without it ignores the part"},
                 {"image:{node}", binary(), false,
                  "the picture of each other image slot of the workflow (the slot's \"key\" in the "
                  "workflow's schema.images); required for every slot"},
                 {"mask:{node}", binary(), false,
                  "an inpainting mask for that slot: grey level, white = repaint"},
                 {"control:{index}", binary(), false, "the picture of control unit number index (from 0)"}},
        .answer = job_schema(),
        .answers = {INVALID_PAYLOAD, comfy::ENGINE_OFFLINE, WORKFLOW_UNAVAILABLE, MISSING_NODES,
                    SLOT_WITHOUT_IMAGE, library::NOT_AN_IMAGE, controls::PREPROCESSOR_DOWNLOAD_FAILED,
                    CONTROLNET_DOWNLOAD_FAILED, MOSS_DOWNLOAD_FAILED, controls::CONTROL_VALUE_NOT_NUMBER,
                    comfy::ENGINE_ERROR}};
}

}  // namespace

void register_workflow_routes(net::Router& router, const WorkflowRoutesDeps& deps) {
    // The handlers run after this function has returned, so they capture the object the router
    // holds and not the deps parameter. The lambdas are plain functions that pass the reference
    // on, which means the coroutines they start do not depend on the closure.
    const auto& d = router.hold(deps);
    router.get("/api/workflows", [&d](net::Request& req) { return detail::list_workflows(req, d); },
               {.name = "list_workflows",
                .summary = "The workflows a generate request can run, with whether each is ready",
                .doc = {.answer = workflow_list_schema()}});
    // The query name documented here has to stay the same as the one get_workflow requires, "id".
    router.get("/api/workflow", [&d](net::Request& req) { return detail::get_workflow(req, d); },
               {.name = "get_workflow",
                .summary = "One workflow's parameter form (value keys and image slots)",
                .doc = {.query = {{"id", str(), true, "a workflow id from GET /api/workflows"}},
                        .answer = workflow_detail_schema(),
                        .answers = {comfy::ENGINE_OFFLINE, WORKFLOW_NOT_FOUND, WORKFLOW_INVALID,
                                    comfy::ENGINE_ERROR}}});
    // A POST because it discards and rebuilds server state. ENGINE_OFFLINE is not among its
    // answers, since the handler skips the engine when it is offline.
    router.post("/api/workflows/refresh",
                [&d](net::Request& req) { return detail::refresh_workflows(req, d); },
                {.name = "refresh_workflows",
                 .summary = "Reads the engine's node catalogue and the workflow folders again",
                 .doc = {.answer = workflow_list_schema(), .answers = {comfy::ENGINE_ERROR}}});
}

void register_job_routes(net::Router& router, const JobRoutesDeps& deps) {
    // Held by the router for the same reason as the workflow dependencies: the captured reference
    // is used long after registration.
    const auto& d = router.hold(deps);
    // The form can carry several pictures, so this route sets its own body limit and the file body
    // mode, which the other routes here leave at their defaults.
    router.post(
        "/api/generate", [&d](net::Request& req) { return detail::generate(req, d); },
        {.name = "generate",
         .summary =
             "Starts a job of 1..16 runs of a workflow: a multipart form with the JSON \"payload\" and the "
             "canvas, mask and control pictures",
         .max_body = MAX_GENERATE_BODY,
         .body = net::BodyMode::file,
         .doc = generate_doc()});
    router.get("/api/jobs", [&d](net::Request& req) { return detail::list_jobs(req, d); },
               {.name = "list_jobs",
                .summary = "Every job of this session, newest first, with progress and results",
                .doc = {.answer = object({{"jobs", array(job_schema()), true}})}});
    // The name in braces is the key cancel_job passes to path_param; the pattern, the documented
    // path entry and that call have to change together.
    router.post("/api/jobs/{job_id}/cancel", [&d](net::Request& req) { return detail::cancel_job(req, d); },
                {.name = "cancel_job",
                 .summary = "Cancels a job: queued runs are dropped, the running one interrupted",
                 .doc = {.path = {{"job_id", hex_id(10, "a job id from GET /api/jobs"), true}},
                         .answer = job_schema(),
                         .answers = {JOB_NOT_FOUND, comfy::ENGINE_ERROR}}});
}

}  // namespace velmora::jobs
