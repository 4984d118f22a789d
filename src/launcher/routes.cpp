/*
 * Answers the launcher page and its API with coroutine handlers that work through the callbacks in
 * one shared dependency record. A handler checks that the client is on this PC, except for
 * interface error reports, then reads or changes settings, engine state or the activity feed. The
 * controls that alter what the window shows answer with the whole launcher state, taken after the
 * change; the others answer a plain ok. Engine restarts are announced first and then left to a
 * separate task, so a request doesn't last as long as the restart.
 */
#include "launcher/routes.hpp"

#include "comfy_manager/gpu_profiles.hpp"
#include "config/settings.hpp"
#include "config/settings_save.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "launcher/launcher_page.hpp"
#include "launcher/telemetry.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"
#include "net/task.hpp"
#include "net/validate.hpp"
#include "pairing/pairing.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <memory>

namespace velmora::launcher {
namespace {

using Deps = std::shared_ptr<const LauncherRoutesDeps>;
using Result = boost::asio::awaitable<net::Response>;

// One text for both the feed entry and the engine's detail, so the two agree.
constexpr const char* RESTARTING_DETAIL = "Перезагрузка движка…";

// Refuses by throwing, so a handler must call it before its first side effect.
void this_pc_only(const net::Request& req) {
    if (!pairing::is_local(req.client_host())) throw net::HttpError(403, "Only on this PC");
}

// check() runs after json_object() has examined the body and before a handler gets to use it.
JsonObject object_body(const net::Request& req) {
    net::Validator v(req);
    JsonObject body = v.json_object();
    v.check();
    return body;
}

// The studio of this server on the loopback address, whatever address the
// request came to.
std::string studio_base(const Deps& d) {
    return "http://127.0.0.1:" + std::to_string(d->settings().port);
}

// Changes the running record, then writes settings.json on the worker pool
// from a copy taken on the loop.
boost::asio::awaitable<void> store_settings(const Deps& d, const JsonObject& patch) {
    // `d` and `patch` are references, so the caller must keep both alive until this coroutine
    // ends; the handlers do so by awaiting it at once on their own locals.
    config::Settings& settings = d->settings();
    co_await config::save_settings_patch(settings, patch);
}

// A body value as text: missing, null, false, zero and empty give `fallback`.
std::string text_or(const JsonObject& body, std::string_view key, std::string_view fallback) {
    const Json* v = body.if_contains(key);
    // For example, {"profile": ""} and {} both give "auto" when that is the fallback, while
    // {"profile": 5} gives the text "5".
    if (!v || !truthy(*v)) return std::string(fallback);
    return py_str(*v);
}

// The engine restart runs on as a task of its own; the answer does not wait.
void start_restart(const Deps& d, boost::asio::any_io_executor ex) {
    net::Task::spawn(std::move(ex), d->restart_engine(), "comfy-restart");
}

Result page_route(net::Request& req) {
    this_pc_only(req);
    co_return net::Response::html(std::string(render_launcher_html())).header("Cache-Control", "no-cache");
}

// `d` is taken by value: the coroutine's frame then owns a share of the dependencies and keeps
// them alive while the handler is suspended.
Result state_route(net::Request& req, Deps d) {
    this_pc_only(req);
    co_return net::Response::json(d->launcher_state());
}

Result gpu_profile_route(net::Request& req, Deps d) {
    // The body is parsed before the locality test, so a body that fails validation is refused for
    // that reason, wherever the client is.
    const JsonObject body = object_body(req);
    this_pc_only(req);
    const std::string prof = text_or(body, "profile", "auto");
    const auto& profiles = comfy_manager::GPU_PROFILES;
    // The name must match a table key exactly, and this happens before anything is saved, so an
    // unknown profile leaves the settings as they were. The fallback "auto" goes through the same
    // test and therefore has to be in the table.
    if (std::none_of(profiles.begin(), profiles.end(), [&](const auto& p) { return p.first == prof; }))
        throw net::HttpError(400, "Unknown GPU profile");
    // The extra engine arguments are emptied together with the profile change, so arguments
    // entered for the previous profile don't carry over.
    const JsonObject patch{{"gpu_profile", prof}, {"comfy_extra_args", ""}};
    co_await store_settings(d, patch);
    // The order matters: the profile is stored first, then the GPU is set up, then the
    // configuration is loaded, whose label names the profile in the feed.
    co_await d->init_gpu();
    const JsonObject cfg = co_await d->load_or_create_config();
    // Without a label the entry is still recorded, ending after the colon.
    const Json* label = cfg.if_contains("profile_label");
    d->telemetry().record_event("gpu", "Выбран профиль видеокарты: " + (label ? py_str(*label) : std::string()));
    // A stopped engine is left stopped. For a running one the state is set before the restart task
    // starts, so this write can't overwrite a state that the task sets later.
    if (d->engine_running()) {
        co_await d->set_engine_state(std::string("restarting"), std::string(RESTARTING_DETAIL));
        start_restart(d, co_await boost::asio::this_coro::executor);
    }
    co_return net::Response::json(d->launcher_state());
}

Result server_mode_route(net::Request& req, Deps d) {
    const JsonObject body = object_body(req);
    this_pc_only(req);
    const Json* v = body.if_contains("enabled");
    // A missing value or null means off; other JSON types go by truthiness, so the number 1 turns
    // the mode on.
    const bool enabled = v && truthy(*v);
    const JsonObject patch{{"server_mode", enabled}};
    co_await store_settings(d, patch);
    const std::string_view message = enabled ? "Режим сервера включён (доступ из браузера)"
                                             : "Режим сервера выключен (только встроенный браузер)";
    // Recorded after the save, so a save that throws leaves no entry claiming the change.
    d->telemetry().record_event("system", message);
    co_return net::Response::json(d->launcher_state());
}

Result open_studio_route(net::Request& req, Deps d) {
    this_pc_only(req);
    // A window that fails to start is reported as ok false in a normal answer, not as an HTTP
    // error.
    const bool ok = d->launch_studio_browser(studio_base(d));
    co_return net::Response::json(JsonObject{{"ok", ok}});
}

Result engine_restart_route(net::Request& req, Deps d) {
    this_pc_only(req);
    TelemetryHub& feed = d->telemetry();
    // The list is emptied before the restart begins, so errors reported during the restart stay
    // visible.
    feed.clear_errors();
    feed.record_event("startup", RESTARTING_DETAIL);
    co_await d->set_engine_state(std::string("restarting"), std::string(RESTARTING_DETAIL));
    // The restart task runs on the executor of this handler's coroutine.
    start_restart(d, co_await boost::asio::this_coro::executor);
    co_return net::Response::json(JsonObject{{"ok", true}});
}

Result errors_clear_route(net::Request& req, Deps d) {
    this_pc_only(req);
    d->telemetry().clear_errors();
    co_return net::Response::json(JsonObject{{"ok", true}});
}

// No locality test: a paired device reports its interface errors too.
Result ui_error_route(net::Request& req, Deps d) {
    const JsonObject body = object_body(req);
    // Stripping comes before the test for emptiness, so a message of blanks alone is answered with
    // ok false and leaves no entry.
    const std::string message = py_strip(text_or(body, "message", ""));
    if (message.empty()) co_return net::Response::json(JsonObject{{"ok", false}});
    // The text is stripped first and cut second, so leading blanks don't use up the limit: ten
    // blanks and 160 letters keep all 160 letters.
    const std::string title = cp_prefix(py_strip(text_or(body, "title", "Ошибка интерфейса")), 160);
    const std::string details = cp_prefix(py_strip(text_or(body, "details", "")), 4000);
    const std::string device = cp_prefix(py_strip(text_or(body, "device", DEFAULT_DEVICE)), 32);
    d->telemetry().record_error("ui", title, cp_prefix(message, 600), details, device);
    co_return net::Response::json(JsonObject{{"ok", true}});
}

}  // namespace

void register_launcher_page_route(net::Router& router) {
    router.get(
        "/launcher", page_route,
        {.name = "launcher_page", .summary = "The launcher page (this PC only)", .include_in_schema = false});
}

void register_launcher_api_routes(net::Router& router, LauncherRoutesDeps deps) {
    using namespace net::schema;
    // The handlers share this one constant record, and each registered lambda holds a share of it,
    // so it lives on after this function returns.
    auto d = std::make_shared<const LauncherRoutesDeps>(std::move(deps));
    const Json entries = array(map_of(any()));
    // This only describes the answer. The handlers return launcher_state() without comparing it to
    // the schema, so a key added to the record has to be added here by hand.
    const Json state = object(
        {{"version", str(), true},
         {"lang", str(), true},
         {"uptime_sec", number(), true},
         {"studio_url", str(), true, "the studio's address on this PC"},
         {"server_mode", boolean(), true, "whether browsers may open the studio"},
         {"lan_urls", array(object({{"url", str(), true}, {"adapter", str(), true}})), true,
          "the addresses a device on the local network can open"},
         {"pair_code", str(), true, "the six-digit pairing code"},
         {"booting", boolean(), true},
         {"engine",
          object({{"online", boolean(), true},
                  {"queue", integer(), true, "prompts waiting in the engine"},
                  {"state", str(), true},
                  {"detail", str(), true},
                  {"progress", nullable(number()), true},
                  {"setup_step", integer(), true},
                  {"setup_total", integer(), true},
                  {"setup_speed_mbps", nullable(number()), true},
                  {"devices",
                   array(object(
                       {{"name", str(), true}, {"vram_total", any(), true}, {"vram_free", any(), true}})),
                   true}}),
          true},
         {"gpu", map_of(any()), true, "the engine manager's status, with the GPU and its profile"},
         {"generations", entries, true, "the generation history, newest first"},
         {"events", entries, true, "the recent events, newest first"},
         {"errors", entries, true, "the error list, newest first"},
         {"updates", map_of(any()), true, "the update status, as GET /api/launcher/updates answers"}});
    std::vector<std::string_view> profile_names;
    for (const auto& p : comfy_manager::GPU_PROFILES) profile_names.push_back(p.first);
    // Built from the same table that the handler searches, so a new profile shows up in the
    // description and is accepted without a change here.
    const Json profile = with_default(one_of(profile_names), "auto");
    // Wraps a handler that needs the dependencies into one that takes just the request. The inner
    // lambda copies `d` and `fn`, because it outlives this function; the outer one may capture by
    // reference, since it is used only here.
    const auto post = [&](const char* path, Result (*fn)(net::Request&, Deps), net::RouteOptions options) {
        router.post(
            path, [d, fn](net::Request& r) { return fn(r, d); }, std::move(options));
    };

    router.get("/api/launcher/state", [d](net::Request& r) { return state_route(r, d); },
               {.name = "launcher_state",
                .summary = "Everything the launcher window shows (this PC only)",
                .doc = {.answer = state}});
    post("/api/launcher/gpu-profile", gpu_profile_route,
         {.name = "launcher_gpu_profile",
          .summary = "Choose the GPU profile, clearing the extra engine arguments (this PC only)",
          .doc = {.json = object({{"profile", profile, false, "absent or empty: auto"}}), .answer = state}});
    post("/api/launcher/server-mode", server_mode_route,
         {.name = "launcher_server_mode",
          .summary = "Let browsers open the studio, or only the studio window (this PC only)",
          .doc = {.json = object({{"enabled", with_default(boolean(), false), false}}), .answer = state}});
    post(
        "/api/launcher/open-studio", open_studio_route,
        {.name = "launcher_open_studio",
         .summary = "Open a studio window (this PC only)",
         .doc = {.answer = object({{"ok", boolean(), true, "false when the window could not be started"}})}});
    post("/api/launcher/engine-restart", engine_restart_route,
         {.name = "launcher_engine_restart",
          .summary = "Clear the error list and restart the engine in the background (this PC only)",
          .doc = {.answer = ok_answer()}});
    post("/api/launcher/errors/clear", errors_clear_route,
         {.name = "launcher_errors_clear",
          .summary = "Clear the activity feed's error list (this PC only)",
          .doc = {.answer = ok_answer()}});
    // The limits named in these descriptions are written out again as numbers in ui_error_route;
    // change both together.
    post("/api/launcher/ui-error", ui_error_route,
         {.name = "launcher_ui_error",
          .summary = "Report an error of the web UI into the activity feed",
          .doc = {.json = object(
                      {{"message", str(), false,
                        "cut to 600 characters; blank: nothing is recorded and ok is false"},
                       {"title", with_default(str(), "Ошибка интерфейса"), false, "cut to 160 characters"},
                       {"details", with_default(str(), ""), false, "cut to 4000 characters"},
                       {"device", with_default(str(), Json(DEFAULT_DEVICE)), false, "cut to 32 characters"}}),
                  .answer = object({{"ok", boolean(), true, "whether the report was recorded"}})}});
}

}  // namespace velmora::launcher
