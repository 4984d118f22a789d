#include "app/updates.hpp"

#include "app/events.hpp"
#include "comfy_manager/comfy_manager.hpp"
#include "app/lifespan.hpp"
#include "app/state.hpp"
#include "comfy/client/client.hpp"
#include "config/settings.hpp"
#include "config/settings_save.hpp"
#include "launcher/launcher_state.hpp"
#include "launcher/telemetry.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "pairing/lan_addresses.hpp"
#include "pairing/pairing.hpp"
#include "updater/update_manager.hpp"

#include <stdexcept>

namespace velmora::app {

namespace {

net::HttpClient& http_of(State& s) {
    if (!s.http) throw std::logic_error("the server's HTTP client is not started");
    return *s.http;
}

}  // namespace

updater::UpdateManager& _ensure_updater(State& s) {
    if (!s.updater) s.updater = std::make_shared<updater::UpdateManager>(*s.settings);
    return *s.updater;
}

JsonObject _updater_status(const State& s) {
    if (!s.updater) return updater::UpdateManager::uninitialized_status(s.settings.get());
    return s.updater->status();
}

void _wake_update_loop(State& s) {
    updater::_wake_update_loop(s._update_wake);
}

JsonObject _launcher_state(State& s) {
    launcher::LauncherStateSources src;
    src.settings = [&s]() -> const config::Settings& { return *s.settings; };
    src.lan_addresses = [] { return pairing::lan_addresses(); };
    src.comfy_system = [&s] { return s.comfy->system(); };
    src.comfy_online = [&s] { return s.comfy->online(); };
    src.comfy_queue = [&s] { return s.comfy->queue_remaining(); };
    src.comfy_mgr_status = [&s] { return s.comfy_mgr->status(); };
    src.started_at = [&s]() -> std::optional<double> {
        return s.started_at > 0 ? std::optional<double>(s.started_at) : std::nullopt;
    };
    src.pair_code = [&s] { return s.pairing->code(); };
    src.telemetry = [&s]() -> const launcher::TelemetryHub& { return *s.telemetry; };
    src.updates = [&s] { return _updater_status(s); };
    return launcher::_launcher_state(src);
}

updater::UpdateRoutesDeps update_routes_deps(State& s) {
    updater::UpdateRoutesDeps d;
    d.ensure_updater = [&s]() -> updater::UpdateManager& { return _ensure_updater(s); };
    d.updater_status = [&s] { return _updater_status(s); };
    d.http = [&s]() -> net::HttpClient& { return http_of(s); };
    d.broadcast = [&s](Json event) { s.hub->broadcast(event); };
    d.record_event = [&s](std::string_view kind, std::string_view message) {
        s.telemetry->record_event(kind, message);
    };
    d.set_update_channel = [&s](const std::string& channel) -> asio::awaitable<void> {
        co_await config::save_settings_patch(*s.settings, {{"update_channel", channel}});
    };
    d.wake_update_loop = [&s] { _wake_update_loop(s); };
    d.launcher_state = [&s] { return _launcher_state(s); };
    d.stop_comfy = [&s]() -> asio::awaitable<void> {
        if (s.comfy_mgr) co_await s.comfy_mgr->stop();
        if (s.comfy) co_await s.comfy->stop();
    };
    d.request_app_shutdown = [] { _request_app_shutdown(); };
    return d;
}

updater::UpdateLoopDeps update_loop_deps(State& s) {
    updater::UpdateLoopDeps d;
    d.check = [&s](bool force) -> asio::awaitable<JsonObject> {
        co_return co_await s.updater->check(http_of(s), updater::CheckOptions{force, {}, {}});
    };
    d.record_event = [&s](std::string_view kind, std::string_view message) {
        s.telemetry->record_event(kind, message);
    };
    d.broadcast = [&s](Json event) { s.hub->broadcast(event); };
    d.wake = s._update_wake;
    return d;
}

}  // namespace velmora::app
