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

constexpr const char* RESTARTING_DETAIL = "Перезагрузка движка…";

void this_pc_only(const net::Request& req) {
    if (!pairing::is_local(req.client_host())) throw net::HttpError(403, "Only on this PC");
}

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
    config::Settings& settings = d->settings();
    co_await config::save_settings_patch(settings, patch);
}

// A body value as text: missing, null, false, zero and empty give `fallback`.
std::string text_or(const JsonObject& body, std::string_view key, std::string_view fallback) {
    const Json* v = body.if_contains(key);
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

Result state_route(net::Request& req, Deps d) {
    this_pc_only(req);
    co_return net::Response::json(d->launcher_state());
}

Result gpu_profile_route(net::Request& req, Deps d) {
    const JsonObject body = object_body(req);
    this_pc_only(req);
    const std::string prof = text_or(body, "profile", "auto");
    const auto& profiles = comfy_manager::GPU_PROFILES;
    if (std::none_of(profiles.begin(), profiles.end(), [&](const auto& p) { return p.first == prof; }))
        throw net::HttpError(400, "Unknown GPU profile");
    const JsonObject patch{{"gpu_profile", prof}, {"comfy_extra_args", ""}};
    co_await store_settings(d, patch);
    co_await d->init_gpu();
    const JsonObject cfg = co_await d->load_or_create_config();
    const Json* label = cfg.if_contains("profile_label");
    d->telemetry().record_event("gpu", "Выбран профиль видеокарты: " + (label ? py_str(*label) : std::string()));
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
    const bool enabled = v && truthy(*v);
    const JsonObject patch{{"server_mode", enabled}};
    co_await store_settings(d, patch);
    const std::string_view message = enabled ? "Режим сервера включён (доступ из браузера)"
                                             : "Режим сервера выключен (только встроенный браузер)";
    d->telemetry().record_event("system", message);
    co_return net::Response::json(d->launcher_state());
}

Result open_studio_route(net::Request& req, Deps d) {
    this_pc_only(req);
    const bool ok = d->launch_studio_browser(studio_base(d));
    co_return net::Response::json(JsonObject{{"ok", ok}});
}

Result engine_restart_route(net::Request& req, Deps d) {
    this_pc_only(req);
    TelemetryHub& feed = d->telemetry();
    feed.clear_errors();
    feed.record_event("startup", RESTARTING_DETAIL);
    co_await d->set_engine_state(std::string("restarting"), std::string(RESTARTING_DETAIL));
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
    const std::string message = py_strip(text_or(body, "message", ""));
    if (message.empty()) co_return net::Response::json(JsonObject{{"ok", false}});
    const std::string title = cp_prefix(py_strip(text_or(body, "title", "Ошибка интерфейса")), 160);
    const std::string details = cp_prefix(py_strip(text_or(body, "details", "")), 4000);
    const std::string device = cp_prefix(py_strip(text_or(body, "device", DEFAULT_DEVICE)), 32);
    d->telemetry().record_error("ui", title, cp_prefix(message, 600), details, device);
    co_return net::Response::json(JsonObject{{"ok", true}});
}

}  // namespace

void register_launcher_page_route(net::Router& router) {
    net::RouteOptions options;
    options.name = "launcher_page";
    options.include_in_schema = false;
    router.get("/launcher", page_route, std::move(options));
}

void register_launcher_api_routes(net::Router& router, LauncherRoutesDeps deps) {
    auto d = std::make_shared<const LauncherRoutesDeps>(std::move(deps));
    const auto named = [](const char* name) {
        net::RouteOptions options;
        options.name = name;
        return options;
    };
    router.get("/api/launcher/state", [d](net::Request& r) { return state_route(r, d); }, named("launcher_state"));
    router.post("/api/launcher/gpu-profile", [d](net::Request& r) { return gpu_profile_route(r, d); },
                named("launcher_gpu_profile"));
    router.post("/api/launcher/server-mode", [d](net::Request& r) { return server_mode_route(r, d); },
                named("launcher_server_mode"));
    router.post("/api/launcher/open-studio", [d](net::Request& r) { return open_studio_route(r, d); },
                named("launcher_open_studio"));
    router.post("/api/launcher/engine-restart", [d](net::Request& r) { return engine_restart_route(r, d); },
                named("launcher_engine_restart"));
    router.post("/api/launcher/errors/clear", [d](net::Request& r) { return errors_clear_route(r, d); },
                named("launcher_errors_clear"));
    router.post("/api/launcher/ui-error", [d](net::Request& r) { return ui_error_route(r, d); },
                named("launcher_ui_error"));
}

}  // namespace velmora::launcher
