// The launcher state record: the one JSON object the launcher window draws
// (version, language, studio and LAN addresses, pairing code, engine, GPU,
// activity feed, updates), built fresh by the server on every request.
#pragma once

#include "config/listen_address.hpp"
#include "config/settings.hpp"
#include "core/json.hpp"
#include "launcher/telemetry.hpp"
#include "pairing/lan_addresses.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::launcher {

// Where each part of the record is read, at the moment of the call.
struct LauncherStateSources {
    const config::Settings& settings;
    // Where the server listens: the studio's and the LAN addresses.
    const config::ListenAddress& listen;
    std::function<std::vector<pairing::LanAddress>()> lan_addresses;
    // The engine client: its /system_stats answer, connection and queue.
    std::function<Json()> comfy_system;
    std::function<bool()> comfy_online;
    std::function<std::int64_t()> comfy_queue;
    // The engine manager's status record.
    std::function<JsonObject()> comfy_mgr_status;
    // When the server start-up recorded its start; nothing before.
    std::function<std::optional<double>()> started_at;
    std::function<std::string()> pair_code;
    const TelemetryHub& telemetry;
    // The update status object.
    std::function<JsonObject()> updates;
};

// {name, vram_total, vram_free} of one engine device: the name up to its
// first " : ", the memory figures as the engine gives them (null when absent).
JsonObject engine_device(const Json& device);

// The server form of the record, keys in the launcher page's order.
JsonObject _launcher_state(const LauncherStateSources& sources);

}  // namespace velmora::launcher
