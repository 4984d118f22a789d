/*
 * Answers the update routes by turning HTTP requests into calls on one shared UpdateManager. A
 * handler that takes a body reads it first, then tests that the caller is on this PC, and only
 * then fetches or creates the manager; the other routes leave the address test to the router.
 * Check, download and cancel both return the manager's status as JSON and broadcast it as an
 * update event. Exceptions that download and apply expect from the manager are mapped to declared
 * refusals. Registration has the router hold the dependencies, and the handlers refer to that held
 * object.
 */
#include "updater/routes/routes_internal.hpp"

#include "core/py.hpp"
#include "core/text.hpp"
#include "net/http_error.hpp"
#include "net/validate.hpp"
#include "pairing/pairing.hpp"
#include "updater/errors.hpp"
#include "updater/events.hpp"
#include "updater/refusals.hpp"
#include "updater/routes/refusals.hpp"
#include "updater/update_manager.hpp"

#include <cerrno>
#include <cmath>
#include <system_error>

namespace velmora::updater {

namespace {

// Shared by the parser and the route's description, so the documented default and the one applied
// stay the same.
constexpr double DEFAULT_FREEZE_WAIT = 0.8;

// The declared optional JSON-object body; an absent one is empty.
JsonObject optional_body(const net::Request& req) {
    net::Validator v(req);
    std::optional<JsonObject> body = v.optional_json_object();
    v.check();
    return body ? std::move(*body) : JsonObject();
}

// A switch that is on unless turned off: {} gives true, {"spawn": false} gives false.
bool truth_of(const JsonObject& payload, std::string_view key) {
    const Json* v = payload.if_contains(key);
    return !v || truthy(*v);
}

}  // namespace

namespace detail {

// Asks the slot itself instead of calling ensure(), so reading the status does not create a
// manager.
RouteResult launcher_updates_status(net::Request&, const UpdateRoutesDeps& d) {
    co_return net::Response::json(d.updater.status());
}

RouteResult launcher_updates_check(net::Request& req, const UpdateRoutesDeps& d) {
    const JsonObject body = optional_body(req);
    net::require_this_pc(pairing::is_local(req.client_host()));
    UpdateManager& upd = d.updater.ensure();
    CheckOptions options;
    // A forced check reports an unreachable server as the error status, where an unforced one may
    // keep the previous status and marks the error silent.
    options.force = true;
    // Null counts as absent. Text that is not exactly "auto", "beta" or "stable" is not refused
    // here; the check then falls back to the configured mode.
    if (const Json* c = body.if_contains("channel"); c && !c->is_null()) options.channel = py_str(*c);
    JsonObject st = co_await upd.check(d.http, options);
    if (const Json* a = st.if_contains("available"); a && truthy(*a)) {
        const Json* v = st.if_contains("version");
        d.record_event("update", "Доступно обновление v" + (v ? py_str(*v) : std::string("None")));
    }
    d.broadcast(update_event(st));
    co_return net::Response::json(st);
}

RouteResult launcher_updates_download(net::Request&, const UpdateRoutesDeps& d) {
    UpdateManager& upd = d.updater.ensure();
    // The progress callback captures its own copy of this function, so it does not depend on the
    // coroutine's frame or on d.
    const auto broadcast = d.broadcast;
    JsonObject st;
    std::optional<std::string> refused;
    try {
        st = co_await upd.start_download(d.http,
                                         [broadcast](const JsonObject& s) { broadcast(update_event(s)); });
    } catch (const ValueError& e) {
        refused = e.what();
    }
    if (refused) throw net::HttpError::worded(NO_UPDATE_TO_DOWNLOAD, *refused);
    d.broadcast(update_event(st));
    co_return net::Response::json(st);
}

RouteResult launcher_updates_cancel(net::Request&, const UpdateRoutesDeps& d) {
    UpdateManager& upd = d.updater.ensure();
    JsonObject st = co_await upd.cancel_download();
    d.broadcast(update_event(st));
    co_return net::Response::json(st);
}

RouteResult launcher_updates_channel(net::Request& req, const UpdateRoutesDeps& d) {
    const JsonObject body = optional_body(req);
    net::require_this_pc(pairing::is_local(req.client_host()));
    const Json* c = body.if_contains("channel");
    // A missing, null or empty channel becomes the empty text and is refused below, while " Beta "
    // is accepted as "beta".
    const std::string channel = py_lower(py_strip(c && truthy(*c) ? py_str(*c) : std::string()));
    if (channel != "auto" && channel != "beta" && channel != "stable") throw net::HttpError(INVALID_CHANNEL);
    // Nothing is stored before the word has been accepted. The order then matters: the check below
    // names no channel, so it uses the configured mode, which has to be the new one by then.
    co_await d.set_update_channel(channel);
    UpdateManager& upd = d.updater.ensure();
    upd.on_channel_changed();
    d.record_event("update", "Канал обновлений: " + channel);
    co_await upd.check(d.http, CheckOptions{true, std::nullopt, std::nullopt});
    d.wake_update_loop();
    co_return net::Response::json(d.launcher_state());
}

RouteResult launcher_updates_apply(net::Request& req, const UpdateRoutesDeps& d) {
    const JsonObject payload = optional_body(req);
    net::require_this_pc(pairing::is_local(req.client_host()));
    UpdateManager& upd = d.updater.ensure();
    ApplyOptions options;
    options.freeze_wait_sec = freeze_wait_of(payload);
    options.spawn = truth_of(payload, "spawn");
    const bool exit_app = truth_of(payload, "exit_app");
    options.broadcast_fn = d.broadcast;
    options.stop_comfy_fn = d.stop_comfy;
    // Shutdown is wired up only when the server starts the installer itself; with spawn false the
    // caller still has to start it, so exit_app has no effect.
    if (options.spawn && exit_app) {
        // The captured function lives in the lambda object, not in the coroutine frame, so
        // shutdown_fn must stay alive until its awaitable has run.
        options.shutdown_fn = [shutdown = d.request_app_shutdown]() -> boost::asio::awaitable<void> {
            shutdown();
            co_return;
        };
    }
    JsonObject result;
    std::optional<net::HttpError> refused;
    try {
        result = co_await upd.apply_update(std::move(options));
    } catch (const NotFoundError& e) {
        refused = net::HttpError::worded(NO_MANIFEST, e.what());
    } catch (const ValueError& e) {
        refused = net::HttpError::worded(NO_EXPECTED_SHA, e.what());
    } catch (const std::system_error& e) {
        // The installer vanished between its check and its start.
        if (e.code() != std::errc::no_such_file_or_directory) throw;
        refused = net::HttpError(INSTALLER_VANISHED, {e.what()});
    }
    if (refused) throw *refused;
    co_return net::Response::json(result);
}

}  // namespace detail

// Unusable input gives the default instead of an error: unreadable text, NaN, null, lists and
// objects all yield 0.8. Usable values are clamped, so -1 gives 0, "2.5" gives 2.5 and 60 gives 5.
double freeze_wait_of(const JsonObject& payload) {
    const Json* v = payload.if_contains("freeze_wait_sec");
    if (!v) return DEFAULT_FREEZE_WAIT;
    double wait = DEFAULT_FREEZE_WAIT;
    try {
        if (v->is_bool() || is_number(*v) || v->is_string()) wait = py_float(*v);
    } catch (const ValueError&) {
        return DEFAULT_FREEZE_WAIT;
    }
    // Has to come before the clamp: NaN compares false with both bounds, so std::clamp would let
    // it through.
    if (std::isnan(wait)) return DEFAULT_FREEZE_WAIT;
    return std::clamp(wait, 0.0, 5.0);
}

void register_update_routes(net::Router& r, const UpdateRoutesDeps& deps) {
    using namespace net::schema;
    // The lambdas below capture d by reference, so the object that hold() returns has to live as
    // long as the routes can be called.
    const auto& d = r.hold(deps);
    // Listed for the routes that test the address inside their handler; those marked local_only
    // get the test from the router. A new route needs one of the two.
    const net::Answer not_here = net::ONLY_THIS_PC;
    const Json status = update_status_schema();
    r.get("/api/launcher/updates",
          [&d](net::Request& req) { return detail::launcher_updates_status(req, d); },
          {.name = "launcher_updates_status",
           .summary = "The update status (this PC only)",
           .local_only = true,
           .doc = {.answer = status}});
    r.post("/api/launcher/updates/check",
           [&d](net::Request& req) { return detail::launcher_updates_check(req, d); },
           {.name = "launcher_updates_check",
            .summary = "Ask the update server for a newer version now (this PC only)",
            .doc = {.json = object({{"channel", str(), false,
                                     "the channel for this one check; absent: the configured one"}}),
                    .body_required = false,
                    .answer = status,
                    .answers = {not_here}}});
    r.post("/api/launcher/updates/download",
           [&d](net::Request& req) { return detail::launcher_updates_download(req, d); },
           {.name = "launcher_updates_download",
            .summary = "Start downloading the offered installer (this PC only)",
            .local_only = true,
            .doc = {.answer = status, .answers = {NO_UPDATE_TO_DOWNLOAD}}});
    r.post("/api/launcher/updates/cancel",
           [&d](net::Request& req) { return detail::launcher_updates_cancel(req, d); },
           {.name = "launcher_updates_cancel",
            .summary = "Stop the installer download, keeping the part fetched (this PC only)",
            .local_only = true,
            .doc = {.answer = status}});
    r.post("/api/launcher/updates/channel",
           [&d](net::Request& req) { return detail::launcher_updates_channel(req, d); },
           {.name = "launcher_updates_channel",
            .summary = "Change the update channel and check it (this PC only)",
            .doc = {.json = object({{"channel", one_of({"auto", "beta", "stable"}), true,
                                     "letter case and surrounding blanks are ignored"}}),
                    .answer = d.launcher_state_schema,
                    .answers = {INVALID_CHANNEL, not_here}}});
    // With spawn false, the caller uses installer_path and args from the answer to start the
    // installer.
    r.post("/api/launcher/updates/apply",
           [&d](net::Request& req) { return detail::launcher_updates_apply(req, d); },
           {.name = "launcher_updates_apply",
            .summary = "Hand over to the downloaded installer (this PC only)",
            .doc = {.json = object({{"spawn", with_default(boolean(), true), false,
                                     "start the installer; false: the caller starts it with the answer"},
                                    {"exit_app", with_default(boolean(), true), false,
                                     "stop the server after starting the installer"},
                                    {"freeze_wait_sec", with_default(number(), DEFAULT_FREEZE_WAIT), false,
                                     "seconds between freezing the pages and stopping the engine, 0 to 5"}}),
                    .body_required = false,
                    .answer = object({{"ok", boolean(), true},
                                      {"installer_path", str(), true},
                                      {"args", array(str()), true, "the installer's switches"},
                                      {"spawned", boolean(), true}}),
                    .answers = {NO_MANIFEST, INSTALLER_MISSING, INSTALLER_VANISHED, NO_EXPECTED_SHA,
                                SIZE_MISMATCH, SHA_MISMATCH, ALREADY_APPLYING, not_here}}});
}

}  // namespace velmora::updater
