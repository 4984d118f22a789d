// INTERIM engine manager, replaced by the engine-manager subsystem. It keeps
// the manager's per-run access token, its state words, the GPU it detected
// and the status record the web UI reads, but installs, starts and stops no
// engine: in this build the engine is run by the user (or a test), and the
// server only connects to it.
#pragma once

#include "app/interim/broadcast.hpp"
#include "app/interim/gpu_detect.hpp"
#include "core/json.hpp"
#include "net/async_sync.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::config {
struct Settings;
}

namespace velmora::comfy_manager {

// The GPU profile keys with their labels, in display order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 13> GPU_PROFILES = {{
    {"auto", "Авто (под видеокарту)"},
    {"balanced", "Баланс (VRAM + интерфейс)"},
    {"maxspeed", "Максимум скорости"},
    {"lowvram", "Экономия видеопамяти"},
    {"vram_24", "24+ ГБ VRAM (высокий)"},
    {"vram_16", "16 ГБ VRAM"},
    {"vram_12", "12 ГБ VRAM"},
    {"vram_8", "8 ГБ VRAM (Low VRAM)"},
    {"vram_6", "≤6 ГБ VRAM (минимум)"},
    {"amd_auto", "AMD Radeon · Авто"},
    {"amd_highvram", "AMD Radeon · 12–24 ГБ"},
    {"amd_lowvram", "AMD Radeon · ≤8 ГБ"},
    {"cpu", "Только процессор (CPU)"},
}};

inline constexpr int NODES_VERSION = 1;

class ComfyManager {
public:
    using CrashFn = std::function<boost::asio::awaitable<void>(int code, std::string tail)>;
    using EventFn = std::function<void(const std::string& kind, const std::string& message)>;

    // Draws the token; starts nothing and touches no file. `settings` must
    // outlive the manager.
    ComfyManager(config::Settings& settings, app::BroadcastFn broadcast);

    config::Settings& settings;
    // 48 hex digits, once per server run; the engine's access guard expects it.
    const std::string internal_token;
    std::string state = "idle";
    std::string detail;
    std::optional<double> progress;
    std::optional<GpuInfo> gpu;
    CrashFn on_crash;  // awaited when an engine it started crashes (never here)
    EventFn on_event;  // set-up and start milestones for the activity feed
    GpuProbe probe;    // where detection looks

    // Detects the GPU in a worker thread when none is known yet (or `force`),
    // one detection at a time, and returns the known one.
    boost::asio::awaitable<GpuInfo> init_gpu(bool force = false);

    // The 19-member state record for the web UI; computed in memory.
    JsonObject status() const;

    // Stores the state (progress rounded to 3 places) and broadcasts
    // {"type": "comfy-setup", "state", "detail"[, "progress"]}.
    boost::asio::awaitable<void> _set_state(std::string state, std::string detail = "",
                                            std::optional<double> progress = std::nullopt);

    // Whether an engine process this manager started still runs (never here).
    bool proc_running() const { return false; }

    // The managed start: nothing to install or launch here, so the state
    // stays as it is until the engine connects.
    boost::asio::awaitable<void> ensure_and_start();

    // Stores `args_str` as the settings' comfy_extra_args (here, on the event
    // loop) and rewrites <engine folder>/velmora_comfy.json from a snapshot
    // in a worker thread, which touches no shared record.
    boost::asio::awaitable<void> apply_extra_args(std::string args_str);

    // Under the lifecycle lock: state "restarting", the "setup" activity
    // line, then the stop and start (neither has anything to do here).
    boost::asio::awaitable<void> restart();

    // Under the lifecycle lock; there is no engine process to end.
    boost::asio::awaitable<void> stop();

private:
    void _emit_event(const std::string& kind, const std::string& message) const;
    // The profile key in force (an unknown key counts as "auto").
    std::string profile_key() const;
    // The engine arguments in force: the user's own text split at blanks,
    // else the profile's (none known here).
    JsonArray effective_args() const;

    app::BroadcastFn broadcast_;
    net::AsyncMutex gpu_lock_;
    net::AsyncMutex lifecycle_lock_;
};

}  // namespace velmora::comfy_manager
