/*
 * Assembles the state record by calling the source functions and copying their answers into new
 * JSON objects, with small helpers filling in for missing keys. Nothing is cached and no lock
 * spans the whole build, so the parts may come from slightly different moments. The engine
 * manager's record is used twice: selected fields go into "engine", then the whole record becomes
 * "gpu".
 */
#include "launcher/launcher_state.hpp"

#include "core/clock.hpp"
#include "core/py.hpp"
#include "core/version.hpp"
#include "pairing/lan_urls.hpp"

#include <algorithm>

namespace velmora::launcher {

namespace {

Json member_or_null(const JsonObject& o, std::string_view key) {
    const Json* v = o.if_contains(key);
    return v ? *v : Json(nullptr);
}

// The fallback stands in for a missing key only; a null that is present stays null.
Json member_or(const JsonObject& o, std::string_view key, Json fallback) {
    const Json* v = o.if_contains(key);
    return v ? *v : fallback;
}

JsonArray lan_entries(const LauncherStateSources& sources) {
    JsonArray out;
    for (const auto& a : pairing::lan_urls(sources.listen, sources.lan_addresses))
        out.emplace_back(a.to_json());
    return out;
}

// An answer that is not an object, or has no device list, gives an empty array, so the page can
// always loop over it.
JsonArray devices_of(const Json& system) {
    JsonArray out;
    if (!system.is_object()) return out;
    if (const auto* list = get_array(system.get_object(), "devices"))
        for (const auto& d : *list) out.emplace_back(engine_device(d));
    return out;
}

}  // namespace

JsonObject engine_device(const Json& device) {
    static const JsonObject empty;
    const JsonObject& d = device.is_object() ? device.get_object() : empty;
    std::string name = get_str(d, "name");
    // The spaces are part of the match: "cuda:0 Card : native" becomes "cuda:0 Card", while the
    // colon in "cuda:0" cuts nothing.
    if (const auto cut = name.find(" : "); cut != std::string::npos) name.resize(cut);
    JsonObject o;
    o["name"] = name;
    o["vram_total"] = member_or_null(d, "vram_total");
    o["vram_free"] = member_or_null(d, "vram_free");
    return o;
}

JsonObject _launcher_state(const LauncherStateSources& sources) {
    const config::Settings& settings = sources.settings;
    JsonArray lan = lan_entries(sources);
    JsonArray devices = devices_of(sources.comfy_system());
    // Read once, so "engine" and "gpu" describe the same moment.
    JsonObject mgr = sources.comfy_mgr_status();
    const double now = Clock::now();
    // Without a recorded start this second reading is normally no earlier than now, and the uptime
    // comes out as 0. A start at 987.66 with now at 1000.0 gives 12.3.
    const double started = sources.started_at().value_or(Clock::now());

    JsonObject engine;
    engine["online"] = sources.comfy_online();
    engine["queue"] = sources.comfy_queue();
    engine["state"] = member_or_null(mgr, "state");
    engine["detail"] = member_or_null(mgr, "detail");
    engine["progress"] = member_or_null(mgr, "progress");
    engine["setup_step"] = member_or(mgr, "setup_step", 0);
    engine["setup_total"] = member_or(mgr, "setup_total", 0);
    engine["setup_speed_mbps"] = member_or_null(mgr, "setup_speed_mbps");
    engine["devices"] = std::move(devices);

    JsonObject o;
    o["version"] = __version__;
    o["lang"] = settings.lang;
    o["uptime_sec"] = py_round(std::max(0.0, now - started), 1);
    o["studio_url"] = sources.listen.local_url();
    o["server_mode"] = settings.server_mode;
    o["lan_urls"] = std::move(lan);
    o["pair_code"] = sources.pair_code();
    o["booting"] = false;
    o["engine"] = std::move(engine);
    // Must follow the reads for "engine" above, because the move empties mgr.
    o["gpu"] = std::move(mgr);
    const TelemetryHub& feed = sources.telemetry;
    // Each list is fetched by its own call, so a job failing in between can already show its error
    // while its entry here is still the older one.
    o["generations"] = feed.list_generations();
    o["events"] = feed.list_events();
    o["errors"] = feed.list_errors();
    o["updates"] = sources.updates();
    return o;
}

}  // namespace velmora::launcher
