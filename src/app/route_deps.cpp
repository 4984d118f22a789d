/*
 * Builds the dependency structs that route groups, the request guard and the update loop receive,
 * all out of the one State. Service pointers are dereferenced while a struct is built, so the
 * services must exist before these functions run. Lambdas mostly capture the service itself by
 * reference: they see its current data at each call, but they do not follow a pointer that is
 * later replaced in the State, and they must not outlive the service. Designated initializers have
 * to keep the order in which the struct declares its fields.
 */
#include "app/route_deps.hpp"

#include "app/events.hpp"
#include "app/lifespan.hpp"
#include "comfy/client/client.hpp"
#include "comfy_manager/comfy_manager.hpp"
#include "config/hub_url.hpp"
#include "config/settings.hpp"
#include "config/settings_save.hpp"
#include "downloads/downloads.hpp"
#include "jobs/job_manager.hpp"
#include "launcher/launcher_state.hpp"
#include "launcher/process_helpers.hpp"
#include "launcher/telemetry.hpp"
#include "library/library.hpp"
#include "lora/lora_dataset.hpp"
#include "lora/routes/tasks.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "pairing/lan_addresses.hpp"
#include "pairing/pairing.hpp"
#include "updater/updater_slot.hpp"
#include "workflows/registry/registry.hpp"

namespace velmora::app {
namespace {

// Pairing.allowed of the server's pairing record, which a reset changes in place.
PairingCheck pairing_check(pairing::Pairing& pairing) {
    // The request guard and the event channel both take their check from here, so one pairing
    // record decides for HTTP requests and WebSocket connections alike.
    return [&pairing](std::optional<std::string_view> host, std::optional<std::string_view> cookie) {
        return pairing.allowed(host, cookie);
    };
}

// The activity feed's record_event, as the update routes and loop take it.
auto recorder(launcher::TelemetryHub& telemetry) {
    // Returns the bare lambda, so each struct that takes it can convert it to its own callable
    // type.
    return [&telemetry](std::string_view kind, std::string_view message) {
        telemetry.record_event(kind, message);
    };
}

// The launcher state record of this server, built fresh at each call from
// the services it reads.
std::function<JsonObject()> launcher_state(State& s) {
    // The sources capture services, not `s`, so the returned function does not depend on this
    // parameter. The online flag, queue length, pairing code and update status are asked for at
    // each call.
    launcher::LauncherStateSources sources{
        .settings = *s.settings,
        .listen = s.listen,
        .lan_addresses = [] { return pairing::lan_addresses(); },
        .comfy_system = [&comfy = *s.comfy] { return comfy.system(); },
        .comfy_online = [&comfy = *s.comfy] { return comfy.online(); },
        .comfy_queue = [&comfy = *s.comfy] { return comfy.queue_remaining(); },
        .comfy_mgr_status = [&mgr = *s.comfy_mgr] { return mgr.status(); },
        // Start-up records its start before the table is built.
        .started_at = [started = s.started_at]() -> std::optional<double> {
            // The start time is copied when the sources are built and stays fixed after that. Zero
            // or less means no start was recorded and gives no value, so a reader does not take 0
            // for a real time.
            return started > 0 ? std::optional<double>(started) : std::nullopt;
        },
        .pair_code = [&pairing = *s.pairing] { return pairing.code(); },
        .telemetry = *s.telemetry,
        .updates = [&updater = *s.updater] { return updater.status(); },
    };
    // The closure owns the sources, so it can be stored and called long after this function has
    // returned.
    return [sources = std::move(sources)] { return launcher::_launcher_state(sources); };
}

}  // namespace

StatusRoutesDeps status_routes_deps(State& s) {
    return {.settings = *s.settings,
            .comfy = *s.comfy,
            .comfy_mgr = *s.comfy_mgr,
            .workflows = *s.workflows,
            .updater = *s.updater,
            .update_wake = s._update_wake};
}

jobs::WorkflowRoutesDeps workflow_routes_deps(State& s) {
    return {.comfy = *s.comfy, .workflows = *s.workflows, .index = *s.index};
}

catalog::CatalogRoutesDeps catalog_routes_deps(State& s) {
    return {.comfy = *s.comfy,
            .workflows = *s.workflows,
            .index = *s.index,
            .downloads = *s.downloads,
            .settings = *s.settings,
            .embeddings = s.embeddings};
}

model_index::ModelIndexRoutesDeps index_routes_deps(State& s) {
    // The index routes get a callback for emptying the workflow cache instead of the registry
    // itself.
    return {.index = *s.index,
            .comfy = *s.comfy,
            .invalidate_workflows = [&workflows = *s.workflows] { workflows.invalidate(); },
            .downloads = *s.downloads,
            .http = *s.http,
            .settings = *s.settings};
}

controls::ControlRoutesDeps control_routes_deps(State& s) {
    return {.comfy = *s.comfy,
            .library = *s.library,
            .workflows = *s.workflows,
            .settings = *s.settings,
            .downloads = *s.downloads};
}

projects::ProjectRoutesDeps project_routes_deps(State& s) {
    return {.projects = *s.projects, .broadcast = s.hub->broadcaster()};
}

jobs::JobRoutesDeps job_routes_deps(State& s) {
    // The job routes reach the download queue through two callbacks, one that adds files under a
    // group and one that waits for keys. The wait callback hands back the queue's own result, so
    // waiting is up to the caller.
    return {.comfy = *s.comfy,
            .workflows = *s.workflows,
            .jobs = *s.jobs,
            .settings = *s.settings,
            .embeddings = s.embeddings,
            .add_downloads = [&queue = *s.downloads](const std::vector<catalog::File>& files,
                                                     const std::string& group) { queue.add(files, group); },
            .wait_keys = [&queue = *s.downloads](
                             std::vector<std::string> keys) { return queue.wait_keys(std::move(keys)); },
            .prompt = prompt_deps(s)};
}

fast::FastRoutesDeps fast_routes_deps(State& s) {
    return {.fast = *s.fast,
            .comfy = *s.comfy,
            .jobs = *s.jobs,
            .library = *s.library,
            .broadcast = s.hub->broadcaster()};
}

projects::Models3dRoutesDeps models3d_routes_deps(State& s) {
    return {.settings = *s.settings};
}

library::LibraryRoutesDeps library_routes_deps(State& s) {
    return {.library = *s.library, .broadcast = s.hub->broadcaster(), .http = *s.http};
}

shared::SharedRoutesDeps shared_routes_deps(State& s) {
    return {.shared = *s.shared, .broadcast = s.hub->broadcaster()};
}

prompt::PromptDeps prompt_deps(State& s) {
    return {.comfy = *s.comfy,
            .installed = [&workflows = *s.workflows] { return workflows._installed(); },
            .downloads = [&queue = *s.downloads] { return queue.public_(); },
            .library = *s.library,
            .http = *s.http};
}

lora::LoraRoutesDeps lora_routes_deps(State& s) {
    // Each call makes a new LoraTasks, so routes that are to share task state must be registered
    // from one result or its copies. The OpenRouter base address is likewise read once, at this
    // call.
    return {.lora = *s.lora,
            .broadcast = s.hub->broadcaster(),
            .prompt = prompt_deps(s),
            .downloads = *s.downloads,
            .workflows = *s.workflows,
            .settings = *s.settings,
            .openrouter_base = config::openrouter_base_url(),
            .tasks = std::make_shared<lora::LoraTasks>()};
}

agents::AgentRoutesDeps agent_routes_deps(State& s) {
    return {.listen = s.listen};
}

GuardDeps guard_deps(State& s) {
    return {.allowed = pairing_check(*s.pairing)};
}

pairing::PairingRoutesDeps pairing_routes_deps(State& s) {
    return {.pairing = *s.pairing, .listen = s.listen};
}

WsEventsDeps ws_events_deps(State& s, const StatusRoutesDeps& status) {
    // The status dependencies are captured by value, so the caller's struct may go away. Status
    // and job list are computed when the channel asks for them, not when this struct is built.
    return {.hub = *s.hub,
            .allowed = pairing_check(*s.pairing),
            .status = [status] { return Json(_status(status)); },
            .jobs = [&jobs = *s.jobs] { return Json(jobs.list()); }};
}

StudioShellRoutesDeps studio_shell_routes_deps(State& s) {
    return {.settings = *s.settings, .listen = s.listen};
}

launcher::LauncherRoutesDeps launcher_routes_deps(State& s) {
    // The launcher state goes in as a function, so each request can get a fresh record.
    return {.settings = *s.settings,
            .listen = s.listen,
            .telemetry = *s.telemetry,
            .launcher_state = launcher_state(s),
            .engine = *s.comfy_mgr,
            .launch_studio_browser = launcher::_launch_studio_browser};
}

updater::UpdateRoutesDeps update_routes_deps(State& s) {
    return {
        .updater = *s.updater,
        .http = *s.http,
        .broadcast = s.hub->broadcaster(),
        .record_event = recorder(*s.telemetry),
        .set_update_channel = [&settings = *s.settings](const std::string& channel) -> asio::awaitable<void> {
            // This lambda is a coroutine: its capture lives in the stored callable and `channel`
            // is a reference, so both must stay alive until the returned awaitable has finished.
            // Only the update_channel key is in the patch.
            co_await config::save_settings_patch(settings, {{"update_channel", channel}});
        },
        .wake_update_loop = [&wake = s._update_wake] { updater::_wake_update_loop(wake); },
        .launcher_state = launcher_state(s),
        .launcher_state_schema = launcher::launcher_state_schema(),
        .stop_comfy = [&mgr = *s.comfy_mgr, &comfy = *s.comfy]() -> asio::awaitable<void> {
            // The engine manager is stopped first and the client after it, each awaited in turn.
            // If stopping the manager throws, the client's stop is not reached.
            co_await mgr.stop();
            co_await comfy.stop();
        },
        .request_app_shutdown = _request_app_shutdown};
}

// The wake signal comes from the same State member that the update routes' wake callback refers
// to. That callback captures the member itself, not a service behind a pointer, so the State must
// stay in place while the callback can be called.
updater::UpdateLoopDeps update_loop_deps(State& s) {
    return {.check = [&updater = *s.updater, &http = *s.http](bool force) -> asio::awaitable<JsonObject> {
                // Only `force` is passed on; the other two options stay at their empty values.
                // ensure() is called at each check, not once when the loop is set up.
                co_return co_await updater.ensure().check(http, updater::CheckOptions{force, {}, {}});
            },
            .record_event = recorder(*s.telemetry),
            .broadcast = s.hub->broadcaster(),
            .wake = s._update_wake};
}

}  // namespace velmora::app
