/*
 * Reports the studio, its engine and its settings as one JSON record, and carries changed settings
 * over to the running services. GET /api/status and PUT /api/settings both answer with what
 * _status() builds at that moment. A PUT saves first and then tells the engine client, the engine
 * manager and the updater, each only if its own setting changed. The handlers share one deps
 * record, which the router holds for them.
 */
#include "app/status_routes.hpp"

#include "comfy/client/client.hpp"
#include "comfy_manager/comfy_manager.hpp"
#include "config/settings.hpp"
#include "config/settings_save.hpp"
#include "core/py.hpp"
#include "core/version.hpp"
#include "jobs/events.hpp"
#include "launcher/launcher_state.hpp"
#include "launcher/routes/routes.hpp"
#include "net/async_sync.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"
#include "net/task.hpp"
#include "net/validate.hpp"
#include "pairing/pairing.hpp"
#include "updater/check_loop.hpp"
#include "updater/updater_slot.hpp"
#include "workflows/registry/registry.hpp"

#include <boost/asio/this_coro.hpp>

namespace velmora::app {
namespace {

VELMORA_REFUSAL(
    SETTING_REFUSED, 400,
    "<the settings' refusal of a value: \"name must be type\", or \"update_channel must be one of (...), got "
    "value\">",
    "the refused setting's name");

// A missing key becomes JSON null, so the caller can store the result without a test.
Json member_or_null(const JsonObject& o, std::string_view key) {
    const Json* v = o.if_contains(key);
    return v ? *v : Json(nullptr);
}

net::RouteResult comfy_managed_status(net::Request&, const StatusRoutesDeps& d) {
    co_return net::Response::json(d.comfy_mgr.status());
}

net::RouteResult status(net::Request&, const StatusRoutesDeps& d) {
    co_return net::Response::json(_status(d));
}

// The locality test comes after the body's validation: a body that is not
// a JSON object is refused (422) before it, as for every route.
net::RouteResult put_settings(net::Request& req, const StatusRoutesDeps& d) {
    net::Validator v(req);
    const JsonObject patch = v.json_object();
    v.check();
    net::require_this_pc(pairing::is_local(req.client_host()));

    config::Settings& settings = d.settings;
    // These must be copies: saving changes `settings` in place, and a reference would then compare
    // equal to itself. A patch that changes only comfy_url calls set_base_url, skips the arguments
    // and channel steps, and still invalidates the workflow registry.
    const std::string old_url = settings.comfy_url;
    const std::string old_args = settings.comfy_extra_args;
    const std::string old_channel = settings.update_channel;
    try {
        // A refused value leaves here as a 400 before any service has been told of a change. A
        // SettingError also names the field; a ValueError has none to give.
        co_await config::save_settings_patch(settings, patch);
    } catch (const config::SettingError& e) {
        throw net::HttpError(SETTING_REFUSED, {e.what()}, e.field());
    } catch (const ValueError& e) {
        throw net::HttpError(SETTING_REFUSED, {e.what()});
    }

    if (settings.comfy_url != old_url) co_await d.comfy.set_base_url(settings.comfy_url);
    // A restart is spawned only if the engine process is running; otherwise the arguments are
    // applied and nothing is started. The spawned task outlives this request, which works because
    // the manager belongs to the State and not to the request.
    if (settings.comfy_extra_args != old_args) {
        comfy_manager::ComfyManager& mgr = d.comfy_mgr;
        co_await mgr.init_gpu();
        co_await mgr.apply_extra_args(settings.comfy_extra_args);
        // The answer goes out first; the restart runs on its own.
        if (mgr.proc_running())
            net::Task::spawn(co_await asio::this_coro::executor, mgr.restart(), "comfy-restart");
    }
    // The slot may still be empty, so the manager is told only if there is one. It hears of the
    // new channel before the loop is woken; the wake happens either way.
    if (settings.update_channel != old_channel) {
        if (updater::UpdateManager* upd = d.updater.get()) upd->on_channel_changed();
        updater::_wake_update_loop(d.update_wake);
    }
    // Runs after every accepted patch, whichever settings it held.
    d.workflows.invalidate();
    co_return net::Response::json(_status(d));
}

using config::settings_patch_schema;

}  // namespace

using namespace net::schema;

// Written by hand to match _status(), so a key added there, or one that may become null, needs the
// same change here. The engine version and previews are nullable for that reason, while devices is
// an array even when it is empty.
Json status_schema() {
    return object({{"version", str(), true},
                   {"comfy",
                    object({{"online", boolean(), true},
                            {"url", str(), true},
                            {"queue", integer(), true, "runs waiting or running on the engine"},
                            {"version", nullable(str()), true},
                            {"devices", array(launcher::engine_device_schema()), true},
                            {"previews", nullable(boolean()), true, std::string(jobs::ENGINE_PREVIEWS_DOC)},
                            {"managed", comfy_manager::status_schema(), true}}),
                    true},
                   {"settings", config::public_settings_schema(), true},
                   {"dev", boolean(), true}});
}

// Has no suspension point, so nothing else on the event loop can change the services while the
// record is being put together.
JsonObject _status(const StatusRoutesDeps& d) {
    const comfy::ComfyClient& client = d.comfy;
    // Stands in when the client holds no system information as an object. The lookups below then
    // find nothing, which gives a null version and an empty device list.
    static const JsonObject empty;
    const JsonObject& sysinfo = client.system().is_object() ? client.system().get_object() : empty;

    Json version = nullptr;
    if (const auto* system = get_object(sysinfo, "system"); system && !system->empty())
        version = member_or_null(*system, "comfyui_version");
    JsonArray devices;
    // Inside this loop `d` is one engine device and hides the deps record of the same name.
    if (const auto* list = get_array(sysinfo, "devices"))
        for (const auto& d : *list) devices.emplace_back(launcher::engine_device(d));

    JsonObject comfy(7);
    comfy["online"] = client.online();
    comfy["url"] = client.base_url();
    comfy["queue"] = client.queue_remaining();
    comfy["version"] = std::move(version);
    comfy["devices"] = std::move(devices);
    // Three answers are possible: true, false, or null when the client has no value. The test is
    // for presence, so a known false is not sent as null.
    const std::optional<bool> previews = client.previews();
    comfy["previews"] = previews ? Json(*previews) : Json(nullptr);
    comfy["managed"] = d.comfy_mgr.status();

    JsonObject o(4);
    o["version"] = __version__;
    o["comfy"] = std::move(comfy);
    o["settings"] = d.settings.public_();
    // Constant, but the schema lists the key, so it stays in the record.
    o["dev"] = false;
    return o;
}

// Kept apart from the other two routes because build_route_table installs the ComfyError handler
// between the two calls.
void register_comfy_managed_route(net::Router& r, const StatusRoutesDeps& deps) {
    // The handlers capture a reference, so it must be the held record: the one passed in is a
    // local of build_route_table and is gone before any request is served.
    const auto& d = r.hold(deps);
    r.get("/api/comfy/managed", [&d](net::Request& req) { return comfy_managed_status(req, d); },
          {.name = "comfy_managed_status",
           .summary =
               "The engine this studio installs and runs itself: install state, GPU profile and arguments",
           .doc = {.answer = comfy_manager::status_schema()}});
}

void register_status_settings_routes(net::Router& r, const StatusRoutesDeps& deps) {
    const auto& d = r.hold(deps);
    r.get("/api/status", [&d](net::Request& req) { return status(req, d); },
          {.name = "status",
           .summary = "Studio version, engine connection (online, address, queue, devices) and the settings",
           .doc = {.answer = status_schema()}});
    r.put("/api/settings", [&d](net::Request& req) { return put_settings(req, d); },
          {.name = "put_settings",
           .summary = "Changes settings from this PC only and answers the new status",
           .doc = {.json = settings_patch_schema(),
                   .answer = status_schema(),
                   .answers = {SETTING_REFUSED, net::ONLY_THIS_PC}}});
}

}  // namespace velmora::app
