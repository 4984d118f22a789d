/*
 * Implements the launcher's handlers and binds them to their paths, with one dependency record
 * that the router holds and the handlers use by reference. Most locality checks are left to the
 * router through `local_only`; the two controls with a JSON body that serve this PC alone make the
 * check themselves, after parsing. Changes are saved first, then entered in the activity feed, and
 * the launcher state is read last for the answer. A restart is announced and then runs as its own
 * task. Server mode is a public function, so it can be set without a request.
 */
#include "launcher/routes/routes_internal.hpp"

#include "comfy_manager/comfy_manager.hpp"
#include "comfy_manager/gpu_profiles.hpp"
#include "config/settings.hpp"
#include "config/settings_save.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "launcher/launcher_page.hpp"
#include "launcher/routes/refusals.hpp"
#include "launcher/telemetry.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"
#include "net/task.hpp"
#include "net/validate.hpp"
#include "pairing/pairing.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>

namespace velmora::launcher {
namespace {

// Shared by the handlers that take JSON; check() comes after json_object() has examined the body
// and before the body is handed out.
JsonObject object_body(const net::Request& req) {
    net::Validator v(req);
    JsonObject body = v.json_object();
    v.check();
    return body;
}

// The studio of this server where it listens, whatever address the request
// came to.
std::string studio_base(const LauncherRoutesDeps& d) {
    // The address comes from the listen record, not from the settings, so a changed setting
    // doesn't alter it.
    return d.listen.local_url();
}

// A body value as text: missing, null, false, zero and empty give `fallback`.
std::string text_or(const JsonObject& body, std::string_view key, std::string_view fallback) {
    // if_contains gives a null pointer for a missing key, which is why `v` is tested before it is
    // read. With the fallback "auto", {"profile": null} gives "auto".
    const Json* v = body.if_contains(key);
    if (!v || !truthy(*v)) return std::string(fallback);
    return py_str(*v);
}

// The engine restart runs on as a task of its own; the answer does not wait.
void start_restart(const LauncherRoutesDeps& d, boost::asio::any_io_executor ex) {
    net::Task::spawn(std::move(ex), d.engine.restart(), "comfy-restart");
}

}  // namespace

namespace detail {

// Takes no dependencies and makes no locality test: the registration sets `local_only`.
RouteResult launcher_page(net::Request&) {
    co_return net::Response::html(std::string(render_launcher_html())).header("Cache-Control", "no-cache");
}

RouteResult launcher_state(net::Request&, const LauncherRoutesDeps& d) {
    co_return net::Response::json(d.launcher_state());
}

RouteResult launcher_gpu_profile(net::Request& req, const LauncherRoutesDeps& d) {
    const JsonObject body = object_body(req);
    // Comes after the body has been parsed, so an invalid body is refused as such before the
    // client's place is looked at. Nothing has been changed up to here.
    net::require_this_pc(pairing::is_local(req.client_host()));
    const std::string prof = text_or(body, "profile", "auto");
    const auto& profiles = comfy_manager::GPU_PROFILES;
    // Only exact table keys pass, and the fallback "auto" is tested like any other name, so it
    // must stay in the table. A refusal here leaves settings and engine untouched.
    if (std::none_of(profiles.begin(), profiles.end(), [&](const auto& p) { return p.first == prof; }))
        throw net::HttpError(UNKNOWN_PROFILE);
    // Both keys go in one patch, so the new profile is not saved with the extra arguments of the
    // old one.
    const JsonObject patch{{"gpu_profile", prof}, {"comfy_extra_args", ""}};
    // The running record changes, then settings.json is written on the
    // worker pool from a copy taken on the loop.
    co_await config::save_settings_patch(d.settings, patch);
    // The GPU setup and the configuration both follow the save, so they run with the new profile
    // already in the running record.
    co_await d.engine.init_gpu();
    const JsonObject cfg = co_await d.engine.load_or_create_config();
    // The label is read from the configuration just loaded; if it is absent, the feed entry ends
    // after the colon.
    const Json* label = cfg.if_contains("profile_label");
    d.telemetry.record_event("gpu", "Выбран профиль видеокарты: " + (label ? py_str(*label) : std::string()));
    // Choosing a profile doesn't start an engine that is off. When it runs, the announcement is
    // awaited before the task is spawned, so the announced state comes before whatever the restart
    // sets.
    if (d.engine.proc_running()) {
        co_await d.engine.announce_restart();
        start_restart(d, co_await boost::asio::this_coro::executor);
    }
    co_return net::Response::json(d.launcher_state());
}

RouteResult launcher_server_mode(net::Request& req, const LauncherRoutesDeps& d) {
    const JsonObject body = object_body(req);
    net::require_this_pc(pairing::is_local(req.client_host()));
    const Json* v = body.if_contains("enabled");
    // With {} or {"enabled": null} the mode goes off. The await makes sure the state answered
    // below is read after the change.
    co_await set_server_mode(d.settings, d.telemetry, v && truthy(*v));
    co_return net::Response::json(d.launcher_state());
}

RouteResult launcher_open_studio(net::Request&, const LauncherRoutesDeps& d) {
    const bool ok = d.launch_studio_browser(studio_base(d));
    co_return net::Response::json(JsonObject{{"ok", ok}});
}

RouteResult launcher_engine_restart(net::Request&, const LauncherRoutesDeps& d) {
    TelemetryHub& feed = d.telemetry;
    // Old errors go first; clearing them after the restart had begun could wipe out errors of the
    // restart itself.
    feed.clear_errors();
    feed.record_event("startup", comfy_manager::RESTARTING_DETAIL);
    co_await d.engine.announce_restart();
    // The task is started on this coroutine's executor, and the ok answered next says that the
    // restart was begun, not that it succeeded.
    start_restart(d, co_await boost::asio::this_coro::executor);
    co_return net::Response::json(JsonObject{{"ok", true}});
}

RouteResult launcher_errors_clear(net::Request&, const LauncherRoutesDeps& d) {
    d.telemetry.clear_errors();
    co_return net::Response::json(JsonObject{{"ok", true}});
}

// No locality test: a paired device reports its interface errors too.
RouteResult launcher_ui_error(net::Request& req, const LauncherRoutesDeps& d) {
    const JsonObject body = object_body(req);
    const std::string message = py_strip(text_or(body, "message", ""));
    // The test sees the stripped message, so "   " counts as empty. The sender gets ok false, not
    // a refusal.
    if (message.empty()) co_return net::Response::json(JsonObject{{"ok", false}});
    // Defaults apply before stripping and cutting. A title of 200 characters is kept as its first
    // 160.
    const std::string title = cp_prefix(py_strip(text_or(body, "title", "Ошибка интерфейса")), 160);
    const std::string details = cp_prefix(py_strip(text_or(body, "details", "")), 4000);
    const std::string device = cp_prefix(py_strip(text_or(body, "device", DEFAULT_DEVICE)), 32);
    // The message is cut only here: one of 700 characters is recorded with 600, and the source is
    // fixed as "ui" whatever the body says.
    d.telemetry.record_error("ui", title, cp_prefix(message, 600), details, device);
    co_return net::Response::json(JsonObject{{"ok", true}});
}

}  // namespace detail

boost::asio::awaitable<void> set_server_mode(config::Settings& settings, TelemetryHub& telemetry,
                                             bool enabled) {
    // The patch is a temporary, which lives until the awaited save is done. If the save throws,
    // the feed gets no entry.
    co_await config::save_settings_patch(settings, {{"server_mode", enabled}});
    telemetry.record_event("system", enabled ? "Режим сервера включён (доступ из браузера)"
                                             : "Режим сервера выключен (только встроенный браузер)");
}

void register_launcher_page_route(net::Router& router) {
    router.get("/launcher", detail::launcher_page,
               {.name = "launcher_page",
                .summary = "The launcher page (this PC only)",
                .include_in_schema = false,
                .local_only = true});
}

void register_launcher_api_routes(net::Router& router, const LauncherRoutesDeps& deps) {
    using namespace net::schema;
    // The lambdas below capture `&d`, which refers to the record held by the router and not to a
    // local, so they stay valid after this function returns. The record's own reference members
    // must outlive the router's use of them.
    const auto& d = router.hold(deps);
    const Json state = launcher_state_schema();
    std::vector<std::string_view> profile_names;
    for (const auto& p : comfy_manager::GPU_PROFILES) profile_names.push_back(p.first);
    // The allowed names come from the table the handler checks, so description and check can't
    // drift apart.
    const Json profile = with_default(one_of(profile_names), "auto");
    const net::Answer not_here = net::ONLY_THIS_PC;

    router.get("/api/launcher/state", [&d](net::Request& req) { return detail::launcher_state(req, d); },
               {.name = "launcher_state",
                .summary = "Everything the launcher window shows (this PC only)",
                .local_only = true,
                .doc = {.answer = state}});
    // Has no `local_only`, since the handler tests locality after the body; the refusal is
    // therefore listed among the answers by hand. The server-mode route does the same.
    router.post("/api/launcher/gpu-profile",
                [&d](net::Request& req) { return detail::launcher_gpu_profile(req, d); },
                {.name = "launcher_gpu_profile",
                 .summary = "Choose the GPU profile, clearing the extra engine arguments (this PC only)",
                 .doc = {.json = object({{"profile", profile, false, "absent or empty: auto"}}),
                         .answer = state,
                         .answers = {UNKNOWN_PROFILE, not_here}}});
    router.post("/api/launcher/server-mode",
                [&d](net::Request& req) { return detail::launcher_server_mode(req, d); },
                {.name = "launcher_server_mode",
                 .summary = "Let browsers open the studio, or only the studio window (this PC only)",
                 .doc = {.json = object({{"enabled", with_default(boolean(), false), false}}),
                         .answer = state,
                         .answers = {not_here}}});
    router.post(
        "/api/launcher/open-studio", [&d](net::Request& req) { return detail::launcher_open_studio(req, d); },
        {.name = "launcher_open_studio",
         .summary = "Open a studio window (this PC only)",
         .local_only = true,
         .doc = {.answer = object({{"ok", boolean(), true, "false when the window could not be started"}})}});
    router.post("/api/launcher/engine-restart",
                [&d](net::Request& req) { return detail::launcher_engine_restart(req, d); },
                {.name = "launcher_engine_restart",
                 .summary = "Clear the error list and restart the engine in the background (this PC only)",
                 .local_only = true,
                 .doc = {.answer = ok_answer()}});
    router.post("/api/launcher/errors/clear",
                [&d](net::Request& req) { return detail::launcher_errors_clear(req, d); },
                {.name = "launcher_errors_clear",
                 .summary = "Clear the activity feed's error list (this PC only)",
                 .local_only = true,
                 .doc = {.answer = ok_answer()}});
    // The lengths stated here repeat the numbers in launcher_ui_error and must be changed with
    // them.
    router.post(
        "/api/launcher/ui-error", [&d](net::Request& req) { return detail::launcher_ui_error(req, d); },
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
