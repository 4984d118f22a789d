/*
 * Keeps the ComfyUI engine's GPU data, state texts and extra arguments, and reports them as JSON.
 * init_gpu() fills `gpu` under a lock of its own, _set_state() stores a state and publishes it,
 * and apply_extra_args() changes the settings and writes a record into the engine's directory.
 * status() puts these values together without taking a lock, so it can be called while one of the
 * coroutines is suspended.
 */
#include "app/interim/comfy_manager.hpp"

#include "config/settings.hpp"
#include "core/atomic_write.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "net/loop.hpp"

namespace velmora::comfy_manager {
namespace {

const Logger log = get_logger("velmora.comfy_mgr");

// An unknown key gets the label of the first profile, so GPU_PROFILES must not be empty.
std::string_view label_of(std::string_view key) {
    for (const auto& [k, label] : GPU_PROFILES)
        if (k == key) return label;
    return GPU_PROFILES.front().second;
}

// Puts a space before each word once there is some text, so ["--a", "--b"] becomes "--a --b".
// as_string() throws if an element is not a string.
std::string joined(const JsonArray& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + std::string(w.as_string());
    return out;
}

}  // namespace

ComfyManager::ComfyManager(config::Settings& s, app::BroadcastFn broadcast)
    : settings(s), internal_token(random_hex(48)), broadcast_(std::move(broadcast)) {}

boost::asio::awaitable<GpuInfo> ComfyManager::init_gpu(bool force) {
    // The lock is held during the detection. A second caller waits, then finds `gpu` set and
    // returns it without probing again, unless `force` asks for a new detection.
    auto guard = co_await gpu_lock_.scoped_lock();
    if (!gpu || force) {
        // The worker reads its own copy; lambdas given to co_await capture
        // by reference only (GCC 12 mishandles temporaries with destructors).
        const GpuProbe p = probe;
        gpu = co_await net::run_blocking([&p] { return detect_gpu(p); });
    }
    co_return *gpu;
}

// A stored profile that is not in the table is reported as "auto"; the setting itself is left as
// it is.
std::string ComfyManager::profile_key() const {
    for (const auto& [k, label] : GPU_PROFILES)
        if (k == settings.gpu_profile) return settings.gpu_profile;
    return "auto";
}

JsonArray ComfyManager::effective_args() const {
    JsonArray out;
    for (auto& w : py_split(settings.comfy_extra_args)) out.emplace_back(w);
    return out;
}

JsonObject ComfyManager::status() const {
    const std::string key = profile_key();
    JsonObject profiles;
    for (const auto& [k, label] : GPU_PROFILES) profiles[k] = label;
    const JsonArray args = effective_args();

    JsonObject o;
    o["managed"] = settings.comfy_managed;
    o["installed"] = false;
    o["comfy_dir"] = settings.comfy_dir().string();
    o["state"] = state;
    o["detail"] = detail;
    // Progress and GPU data are optional, and their keys are still present with null when there is
    // no value.
    o["progress"] = progress ? Json(*progress) : Json(nullptr);
    o["setup_step"] = 0;
    o["setup_total"] = 0;
    o["setup_speed_mbps"] = nullptr;
    o["attached_external"] = false;
    o["gpu"] = gpu ? Json(gpu->to_json()) : Json(nullptr);
    o["gpu_profile"] = key;
    o["profile_label"] = label_of(key);
    o["profile_summary"] = "";
    o["profiles"] = std::move(profiles);
    o["extra_args"] = args;
    o["auto_args"] = "";
    o["effective_args"] = joined(args);
    o["nodes_version"] = NODES_VERSION;
    return o;
}

boost::asio::awaitable<void> ComfyManager::_set_state(std::string new_state, std::string new_detail,
                                                      std::optional<double> new_progress) {
    // The members change before anything is published, so status() shows the new state even if the
    // publisher throws. Progress is rounded to three decimals, 0.12345 to 0.123, and passing none
    // clears the earlier value.
    state = std::move(new_state);
    detail = std::move(new_detail);
    progress = new_progress ? std::optional<double>(py_round(*new_progress, 3)) : std::nullopt;
    if (!broadcast_) co_return;
    JsonObject event;
    event["type"] = "comfy-setup";
    event["state"] = state;
    event["detail"] = detail;
    // Without progress the event has no such key, unlike status(), which reports null.
    if (progress) event["progress"] = *progress;
    try {
        broadcast_(std::move(event));
    } catch (const std::exception&) {
        // A failing publisher never undoes the state change.
    }
}

void ComfyManager::_emit_event(const std::string& kind, const std::string& message) const {
    // The listener is optional, and its standard exceptions are swallowed so that a failing one
    // cannot interrupt the caller.
    if (!on_event) return;
    try {
        on_event(kind, message);
    } catch (const std::exception&) {
    }
}

boost::asio::awaitable<void> ComfyManager::ensure_and_start() {
    auto guard = co_await lifecycle_lock_.scoped_lock();
}

boost::asio::awaitable<void> ComfyManager::apply_extra_args(std::string args_str) {
    // The setting changes first, because effective_args() and the "custom" flag below read the new
    // text from it.
    settings.comfy_extra_args = std::move(args_str);
    JsonObject record;
    // Before a GPU has been detected the record describes the CPU entry instead.
    record["gpu"] = (gpu ? *gpu : cpu_entry()).to_json();
    record["gpu_profile"] = profile_key();
    record["profile_label"] = label_of(profile_key());
    record["extra_args"] = effective_args();
    // Text of white space alone counts as not custom, in line with the empty argument list it
    // splits into.
    record["custom"] = !py_strip(settings.comfy_extra_args).empty();
    const auto dir = settings.comfy_dir();
    // File work runs off the event loop. The captured references stay valid because this coroutine
    // waits for the worker. A failed write is logged and not passed on, so the new arguments stay
    // in the settings even if the record was not saved.
    co_await net::run_blocking([&dir, &record] {
        try {
            std::filesystem::create_directories(dir);
            JsonWriteOptions opts;
            opts.indent = 2;
            atomic_write_json(dir / "velmora_comfy.json", record, opts);
        } catch (const std::exception& e) {
            log.warning(std::string("[ComfyUI] Не удалось сохранить velmora_comfy.json: ") + e.what());
        }
    });
}

boost::asio::awaitable<void> ComfyManager::restart() {
    auto guard = co_await lifecycle_lock_.scoped_lock();
    // The lifecycle lock is held until both notices are out, so a second restart() cannot mix its
    // own between them. The state is published before the "setup" event.
    co_await _set_state("restarting", "Перезагрузка движка…");
    _emit_event("setup", "Перезагрузка движка…");
}

boost::asio::awaitable<void> ComfyManager::stop() {
    auto guard = co_await lifecycle_lock_.scoped_lock();
}

}  // namespace velmora::comfy_manager
