/*
 * Binds the server's State to the callbacks that the launcher record, the update routes and the
 * periodic update check expect, so that those parts need not know State. The callbacks hold
 * references into State and read it when called, so State and the objects it points to must
 * outlive the records returned here.
 */
#include "app/updates.hpp"

#include "app/events.hpp"
#include "app/lifespan.hpp"
#include "app/state.hpp"
#include "comfy/client/client.hpp"
#include "comfy_manager/comfy_manager.hpp"
#include "config/settings.hpp"
#include "config/settings_save.hpp"
#include "launcher/launcher_state.hpp"
#include "launcher/routes/routes.hpp"
#include "launcher/telemetry.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "pairing/lan_addresses.hpp"
#include "pairing/pairing.hpp"
#include "updater/updater_slot.hpp"

namespace velmora::app {

// The settings and telemetry are dereferenced at once and must exist by now; the engine client,
// manager, pairing and updater are reached only when their callbacks run.
JsonObject _launcher_state(State& s) {
    return launcher::_launcher_state({
        .settings = *s.settings,
        .lan_addresses = [] { return pairing::lan_addresses(); },
        .comfy_system = [&s] { return s.comfy->system(); },
        .comfy_online = [&s] { return s.comfy->online(); },
        .comfy_queue = [&s] { return s.comfy->queue_remaining(); },
        .comfy_mgr_status = [&s] { return s.comfy_mgr->status(); },
        .started_at = [&s]() -> std::optional<double> {
            // Zero means no start time has been set and is reported as absent rather than as the
            // epoch: 0 gives none, 1000.5 gives 1000.5.
            return s.started_at > 0 ? std::optional<double>(s.started_at) : std::nullopt;
        },
        .pair_code = [&s] { return s.pairing->code(); },
        .telemetry = *s.telemetry,
        .updates = [&s] { return s.updater->status(); },
    });
}

namespace {

// The activity feed's record_event, as the update routes and loop take it.
auto recorder(launcher::TelemetryHub& telemetry) {
    return [&telemetry](std::string_view kind, std::string_view message) {
        telemetry.record_event(kind, message);
    };
}

}  // namespace

updater::UpdateRoutesDeps update_routes_deps(State& s) {
    return {
        .updater = *s.updater,
        .http = *s.http,
        .broadcast = s.hub->broadcaster(),
        .record_event = recorder(*s.telemetry),
        .set_update_channel = [&settings = *s.settings](const std::string& channel) -> asio::awaitable<void> {
            // The patch names just the one key, and the coroutine completes after the save has.
            co_await config::save_settings_patch(settings, {{"update_channel", channel}});
        },
        .wake_update_loop = [&wake = s._update_wake] { updater::_wake_update_loop(wake); },
        .launcher_state = [&s] { return _launcher_state(s); },
        .launcher_state_schema = launcher::launcher_state_schema(),
        .stop_comfy = [&mgr = *s.comfy_mgr, &comfy = *s.comfy]() -> asio::awaitable<void> {
            // The client is stopped only after the manager's stop has completed; if that throws,
            // the client's stop is not reached.
            co_await mgr.stop();
            co_await comfy.stop();
        },
        .request_app_shutdown = _request_app_shutdown,
    };
}

updater::UpdateLoopDeps update_loop_deps(State& s) {
    updater::UpdateLoopDeps d;
    // The coroutine reads its captures from the closure, so the record holding it must stay alive
    // until a running check ends.
    d.check = [&updater = *s.updater, &http = *s.http](bool force) -> asio::awaitable<JsonObject> {
        co_return co_await updater.ensure().check(http, updater::CheckOptions{force, {}, {}});
    };
    d.record_event = recorder(*s.telemetry);
    d.broadcast = s.hub->broadcaster();
    // The loop takes the wake event as it stands now, while the update routes' callback looks at
    // State's member anew on each call.
    d.wake = s._update_wake;
    return d;
}

}  // namespace velmora::app
