// Status, settings, installation, warm-up and freeing engine memory; the
// idea and live-brush handlers are in routes_idea.cpp and routes_live.cpp.
#include "fast/routes/routes_internal.hpp"

#include "comfy/client/client.hpp"
#include "comfy/client/refusals.hpp"
#include "core/py.hpp"
#include "fast/download_schema.hpp"
#include "fast/fast_ai.hpp"
#include "fast/routes/refusals.hpp"
#include "fast/settings_schema.hpp"
#include "jobs/job_schema.hpp"
#include "jobs/routes/refusals.hpp"
#include "library/item_schema.hpp"
#include "net/http_error.hpp"
#include "net/refusals.hpp"
#include "net/schema_check.hpp"
#include "net/validate.hpp"

namespace velmora::fast {

namespace {

// The installation's refusal while the engine's model folders are on another PC.

}  // namespace

namespace detail {

// Needs no engine: with it offline the record still comes, with empty model lists. With it online,
// the engine is asked for its options and folders, and a failure there leaves through this
// handler.
RouteResult fast_status(net::Request&, const FastRoutesDeps& deps) {
    co_return net::Response::json(co_await deps.fast.status());
}

// Takes a partial patch: the body is read, checked against the schema, stored, and answered with
// the whole status record, so the panel needs no second request.
RouteResult fast_settings(net::Request& req, const FastRoutesDeps& deps) {
    net::Validator v(req);
    const JsonObject patch = v.json_object();
    v.check();
    // Every member is checked before any is taken: a refused body changes nothing.
    if (auto issues = net::schema_issues(settings_schema(), patch, JsonArray{"body"}); !issues.empty())
        throw net::RequestValidationError(std::move(issues));
    co_await deps.fast.update_settings(patch);
    // Read after the update has finished, so the answer shows the settings as they now stand.
    co_return net::Response::json(co_await deps.fast.status());
}

// Starts the downloads for one preset. The files must land in the engine's own model folders, so
// the handler first finds out whether these are on this PC.
RouteResult fast_install(net::Request& req, const FastRoutesDeps& deps) {
    net::Validator v(req);
    const JsonObject body = v.json_object();
    v.check();
    const JsonObject st = co_await deps.fast.status();
    // "local" comes from the folders the engine reports. While the engine is offline no folders
    // are known, "local" is false and the request ends here as well.
    if (!st.at("local").as_bool()) throw net::HttpError(REMOTE_ENGINE);
    const Json* preset = body.if_contains("preset");
    // An absent, null or otherwise false-like preset means the one in the current settings.
    const Json& chosen = preset && truthy(*preset) ? *preset : deps.fast.settings.preset;
    // Not awaited: "ok" tells that install() returned, not that the files are there. Progress is
    // read from "downloads" in the status record. The body is not matched against a schema here,
    // so a preset of 5 goes on as the text "5".
    deps.fast.install(chosen.is_string() ? std::string(chosen.get_string()) : py_str(chosen));
    co_return net::Response::json(JsonObject{{"ok", true}});
}

// Only a FastError, thrown when a needed model file is missing, becomes a refusal here. Engine
// failures and the time limit pass through to the server's general handling.
RouteResult fast_warmup(net::Request&, const FastRoutesDeps& deps) {
    double seconds = 0;
    try {
        seconds = co_await deps.fast.warmup();
    } catch (const FastError& e) {
        // The file name goes along as the detail of the refusal, so the user learns which file to
        // install.
        throw net::HttpError(e.refusal(), {e.file()});
    }
    // Rounded to hundredths for display: 3.14159 is answered as 3.14.
    co_return net::Response::json(JsonObject{{"seconds", py_round(seconds, 2)}});
}

// Does not look at the engine's online state first; a call that cannot reach the engine fails by
// its exception, which is why the route's documentation lists engine_unreachable().
RouteResult fast_free(net::Request&, const FastRoutesDeps& deps) {
    co_await deps.comfy.free_memory();
    co_return net::Response::json(JsonObject{{"ok", true}});
}

}  // namespace detail

namespace {

// The server's generic answer when the engine cannot be reached at all (or a
// warm-up passes its time limit): these routes let that failure through.
net::Answer engine_unreachable() {
    return {500, "Internal Server Error: the engine cannot be reached", net::schema::str(), "text/plain"};
}

// The status record that the panel reads and the settings route answers.
Json status_schema() {
    using namespace net::schema;
    // Mirrors the row that preset_row() in status.cpp fills for each file; a member added or
    // renamed there has to change here too.
    const Json file_row = object({{"key", file_key_schema(), true},
                                  {"name", str(), true},
                                  {"folder", one_of({"checkpoints", "loras", "vae_approx"}), true},
                                  {"size", integer(), true, "bytes"},
                                  {"license", str(), true},
                                  {"installed", boolean(), true}});
    // The preset ids are spelled out here, in settings_schema() and in the install route's body
    // below. A new preset has to be added to all three.
    const Json preset_row =
        object({{"id", one_of({"hyper", "lcm", "turbo"}), true},
                {"name", str(), true},
                {"description", str(), true},
                {"files", array(file_row), true, "the files the preset needs"},
                {"ready", boolean(), true, "every file but the TAESD ones is installed"},
                {"custom_checkpoint", boolean(), true, "a checkpoint of the user's may replace its own"}});
    // Follows, member by member, the record built by FastAI::status(). Members that may have no
    // value, such as "live_ms" before a measured frame, are nullable and not optional: the key is
    // there in each answer.
    return object({{"online", boolean(), true},
                   {"local", boolean(), true, "the engine's model folders are on this PC"},
                   {"dynamic_vram", boolean(), true},
                   {"tier",
                    object({{"name", one_of({"6–8 GB", "10–12 GB", "16 GB+"}), true},
                            {"vram_gb", nullable(number()), true},
                            {"live", integer(), true, "brush frame side in pixels"},
                            {"sketch", integer(), true, "sketch side in pixels"}}),
                    true},
                   {"settings", settings_schema(), true},
                   {"presets", array(preset_row), true},
                   {"checkpoints", array(str()), true, "the engine's checkpoint choices"},
                   {"loras", array(str()), true, "the engine's LoRA choices"},
                   {"taesd", boolean(), true, "the engine offers the TAESD decoder"},
                   {"downloads", downloads_schema(), true},
                   {"live_ms", nullable(integer()), true, "milliseconds of the last brush frame"}});
}

}  // namespace

// Each entry pairs a thin lambda with the handler in detail and the documentation of its answers.
// The refusals listed are documentation only: raising them is up to the handlers and to what they
// call, so the two have to be kept in step by hand.
void register_fast_routes(net::Router& r, const FastRoutesDeps& deps) {
    using namespace net::schema;
    // The lambdas below run long after this function has returned, so they capture the reference
    // that hold() gives back and not the parameter. Capturing `deps` itself could leave them with
    // a dangling reference.
    const auto& d = r.hold(deps);
    // Built once for two routes, since reading the status and changing the settings answer with
    // the same record.
    const Json status = status_schema();
    // Shared by the picture and keep routes. The handlers' own test in idea_path() is wider than
    // this pattern: it takes non-empty ASCII letters and digits of whatever length.
    const net::Field idea_id{"idea_id", jobs::hex_id(12, "an idea id from the idea job's results"), true};
    r.get("/api/fast", [&d](net::Request& req) { return detail::fast_status(req, d); },
          {.name = "fast_status",
           .summary =
               "Fast mode's state: engine, tier, settings, presets with their files, installation progress",
           .doc = {.answer = status, .answers = {comfy::ENGINE_ERROR}}});
    // The body is documented with the very schema the handler checks it against, so the two cannot
    // drift apart.
    r.put("/api/fast/settings", [&d](net::Request& req) { return detail::fast_settings(req, d); },
          {.name = "fast_settings",
           .summary = "Change fast mode's settings; the keys sent replace the stored values",
           .doc = {.json = settings_schema(), .answer = status, .answers = {comfy::ENGINE_ERROR}}});
    // ENGINE_ERROR is listed because the handler asks for the full status before it starts, and
    // that talks to the engine when it is online.
    r.post("/api/fast/install", [&d](net::Request& req) { return detail::fast_install(req, d); },
           {.name = "fast_install",
            .summary = "Start installing the model files a fast-mode preset lacks",
            .doc = {.json = object({{"preset", one_of({"hyper", "lcm", "turbo"}), false,
                                     "a preset id; default: the current preset"}}),
                    .answer = ok_answer(),
                    .answers = {REMOTE_ENGINE, comfy::ENGINE_ERROR}}});
    // The two NOT_INSTALLED refusals come from resolving the current preset's files, before the
    // engine is given any work.
    r.post("/api/fast/warmup", [&d](net::Request& req) { return detail::fast_warmup(req, d); },
           {.name = "fast_warmup",
            .summary = "Run one tiny sketch so the engine loads the fast models",
            .doc = {.answer = object({{"seconds", number(), true, "how long it took"}}),
                    .answers = {MODEL_NOT_INSTALLED, LORA_NOT_INSTALLED, comfy::ENGINE_ERROR,
                                engine_unreachable()}}});
    r.post("/api/fast/free", [&d](net::Request& req) { return detail::fast_free(req, d); },
           {.name = "fast_free",
            .summary = "Ask the engine to unload its models and free memory",
            .doc = {.answer = ok_answer(), .answers = {engine_unreachable()}}});
    // The defaults shown here (512, 512, 4 and 0.4) repeat those in read_idea_payload(), which are
    // the ones that take effect; change both together. The body limit is set for this route
    // because the frame picture travels in the form.
    r.post("/api/fast/idea", [&d](net::Request& req) { return detail::fast_idea(req, d); },
           {.name = "fast_idea",
            .summary = "Sketch quick ideas from a prompt, optionally from a frame picture, as one job",
            .max_body = MAX_PICTURE_BODY,
            .doc = {.form = {{"payload",
                              object({{"prompt", str(), false},
                                      {"negative", str(), false},
                                      {"width", with_default(integer(), 512), false,
                                       "with height, the aspect ratio"},
                                      {"height", with_default(integer(), 512), false},
                                      {"count", with_default(integer(), 4), false, "how many ideas, 1 to 8"},
                                      {"denoise", with_default(number(), 0.4), false,
                                       "the share of the frame to re-noise"}}),
                              false, "JSON text"},
                             {"image", binary(), false, "the frame picture"}},
                    .answer = jobs::job_schema(),
                    .answers = {comfy::ENGINE_OFFLINE, jobs::INVALID_PAYLOAD, MODEL_NOT_INSTALLED,
                                LORA_NOT_INSTALLED, comfy::ENGINE_ERROR}}});
    r.get("/api/fast/idea/{idea_id}", [&d](net::Request& req) { return detail::fast_idea_image(req, d); },
          {.name = "fast_idea_image",
           .summary = "One idea's picture",
           .doc = {.path = {idea_id}, .answer_type = "image/png", .answers = {net::NOT_FOUND}}});
    // Answers the stored library item and not just "ok", so the caller can show it at once. An
    // idea whose picture file is gone gives 404, as on the picture route.
    r.post("/api/fast/idea/{idea_id}/keep",
           [&d](net::Request& req) { return detail::fast_idea_keep(req, d); },
           {.name = "fast_idea_keep",
            .summary = "Keep an idea as a library item",
            .doc = {.path = {idea_id}, .answer = library::item_schema(), .answers = {net::NOT_FOUND}}});
    // The defaults 0.65 and 1 repeat those in read_live_payload(). "w" and "h" belong to the
    // picture and "mw" and "mh" to the mask, so the two may differ in size. The 204 answer is an
    // ordinary outcome while painting, and a client has to expect it beside the PNG.
    r.post("/api/fast/live", [&d](net::Request& req) { return detail::fast_live(req, d); },
           {.name = "fast_live",
            .summary = "Run one live-brush frame: the picture re-noised under the mask; the answer's "
                       "X-Live-Ms header carries the engine's milliseconds for it",
            .max_body = MAX_PICTURE_BODY,
            .doc = {.form = {{"image", binary(), true, "the frame picture, or raw RGB bytes with raw"},
                             {"mask", binary(), true,
                              "the mask, white where painted, or raw grey bytes with raw"},
                             {"payload",
                              object({{"prompt", str(), false},
                                      {"strength", with_default(number(), 0.65), false,
                                       "the share to re-noise under the mask, 0.05 to 1"},
                                      {"seed", with_default(integer(), 1), false},
                                      {"raw",
                                       object({{"w", integer(), true},
                                               {"h", integer(), true},
                                               {"mw", integer(), true},
                                               {"mh", integer(), true}}),
                                       false, "the file parts carry raw pixels of these sizes"}}),
                              false, "JSON text"}},
                    .answer_type = "image/png",
                    .answers = {net::Answer{204, "a newer frame came meanwhile, or the run gave no picture"},
                                IMAGE_AND_MASK_REQUIRED, BAD_RAW_IMAGE, MODEL_NOT_INSTALLED,
                                LORA_NOT_INSTALLED, comfy::ENGINE_ERROR}}});
}

}  // namespace velmora::fast
