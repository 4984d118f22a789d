/*
 * Keeps the engine state that users see, publishes its changes and answers questions about the
 * engine. A state change goes through set_state_now, which stores the fields first and broadcasts
 * them afterwards, so a status() taken by a listener already shows the new values. init_gpu fills
 * `gpu` under a lock, and status() builds its hardware and argument parts from that field and the
 * settings. _is_port_open asks over HTTP whether an engine already answers and changes no state.
 * Construction and destruction enter the manager in the exit hook and take it out again.
 */
#include "comfy_manager/comfy_manager.hpp"

#include "comfy_manager/engine_paths.hpp"
#include "comfy_manager/events.hpp"
#include "comfy_manager/exit_hook.hpp"
#include "comfy_manager/gpu_profiles.hpp"
#include "comfy_manager/status_parts.hpp"
#include "config/settings.hpp"
#include "core/atomic_write.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/py.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"

namespace velmora::comfy_manager {
namespace {

const Logger log = get_logger("velmora.comfy_mgr");

// The largest /system_stats answer the probe reads.
constexpr std::size_t MAX_PROBE_BODY = 64 << 10;

}  // namespace

// The two node folders are copied from the settings once, while comfy_dir() asks the settings on
// each call. The settings stay a reference and the client a plain pointer.
ComfyManager::ComfyManager(config::Settings& s, BroadcastFn b, net::HttpClient* client)
    : settings(s),
      broadcast(std::move(b)),
      http(client),
      internal_token(random_hex(48)),
      comfy_nodes_dir(s.comfy_nodes_dir()),
      bundled_nodes_dir(s.bundled_nodes_dir()) {
    register_exit_hook(this);
}

ComfyManager::~ComfyManager() {
    // The hook was given this address, so it must be withdrawn before the members are destroyed.
    unregister_exit_hook(this);
}

std::size_t sweep_temporaries(const std::filesystem::path& comfy_dir) {
    return remove_stale_temporaries(comfy_dir) +
           remove_stale_temporaries_below(comfy_dir / "ComfyUI" / "custom_nodes");
}

std::filesystem::path ComfyManager::comfy_dir() const {
    return settings.comfy_dir();
}

std::filesystem::path ComfyManager::python_exe() const {
    return python_exe_of(comfy_dir());
}

bool ComfyManager::is_installed() const {
    return is_installed_in(comfy_dir());
}

boost::asio::awaitable<GpuInfo> ComfyManager::init_gpu(bool force) {
    // The lock is held during the detection. A second caller waits, then finds `gpu` set and
    // returns it without detecting again, unless it passed `force`.
    auto guard = co_await _gpu_lock.scoped_lock();
    if (!gpu || force) {
        // The worker reads its own copy.
        gpu = co_await net::run_blocking([p = probe] { return detect_gpu(p); });
    }
    co_return *gpu;
}

JsonObject ComfyManager::status() const {
    const StatusParts& parts = status_parts(gpu, settings.gpu_profile, settings.comfy_extra_args);
    // Taken once, so "installed" and "comfy_dir" describe the same folder.
    const std::filesystem::path dir = comfy_dir();

    // Room for the 19 keys set below; a key added here should raise the number.
    JsonObject o(19);
    o["managed"] = settings.comfy_managed;
    o["installed"] = is_installed_in(dir);
    o["comfy_dir"] = dir.native();
    o["state"] = state_text(state);
    o["detail"] = detail;
    // An absent value is sent as null, so the key is present in each snapshot.
    o["progress"] = progress ? Json(*progress) : Json(nullptr);
    o["setup_step"] = setup_step;
    o["setup_total"] = setup_total;
    o["setup_speed_mbps"] = setup_speed_mbps ? Json(*setup_speed_mbps) : Json(nullptr);
    o["attached_external"] = attached_external;
    o["gpu"] = parts.gpu;
    o["gpu_profile"] = parts.gpu_profile;
    o["profile_label"] = parts.profile_label;
    o["profile_summary"] = parts.profile_summary;
    o["profiles"] = parts.profiles;
    o["extra_args"] = parts.extra_args;
    o["auto_args"] = parts.auto_args;
    o["effective_args"] = parts.effective_args;
    o["nodes_version"] = NODES_VERSION;
    return o;
}

void ComfyManager::set_state_now(EngineState new_state, std::string new_detail,
                                 std::optional<double> new_progress) {
    state = new_state;
    detail = std::move(new_detail);
    // A change without progress clears the old value, so a finished step's figure does not linger
    // under the next state.
    progress = new_progress ? std::optional<double>(py_round(*new_progress, PROGRESS_PLACES)) : std::nullopt;
    if (!broadcast) return;
    try {
        broadcast(comfy_setup_event(state, detail, progress));
    } catch (const std::exception&) {
        // A failing publisher never undoes the state change.
    }
}

// The awaitable starts only when awaited, so a call without co_await changes nothing. Code that
// cannot await uses set_state_now.
boost::asio::awaitable<void> ComfyManager::_set_state(EngineState new_state, std::string new_detail,
                                                      std::optional<double> new_progress) {
    set_state_now(new_state, std::move(new_detail), new_progress);
    co_return;
}

void ComfyManager::_emit_event(const std::string& kind, const std::string& message) const {
    if (!on_event) return;
    try {
        on_event(kind, message);
    } catch (const std::exception&) {
    }
}

boost::asio::awaitable<bool> ComfyManager::_is_port_open() {
    if (http == nullptr) co_return false;
    net::HttpRequest req;
    req.url = settings.comfy_url + "/system_stats";
    req.total_timeout = std::chrono::milliseconds(1500);
    req.connect_timeout = std::chrono::milliseconds(1500);
    try {
        net::HttpStream answer = co_await http->open(std::move(req));
        if (answer.status() != 200) co_return false;
        // Only an engine's own answer counts: a JSON object with a "system"
        // object, read whole within the same 1.5 s.
        std::string body;
        co_await answer.read_chunks([&body](std::string_view chunk) {
            // Tested before appending, so `body` never exceeds 65536 bytes: 60000 held plus a
            // chunk of 6000 throws, and the probe answers false.
            if (body.size() + chunk.size() > MAX_PROBE_BODY)
                throw std::length_error("probe answer too large");
            body.append(chunk);
        });
        const Json value = parse(body);
        const JsonObject* o = value.if_object();
        const Json* system = o != nullptr ? o->if_contains("system") : nullptr;
        co_return system != nullptr && system->is_object();
    } catch (const net::HttpClientError& e) {
        // A cancellation must reach the caller, or a cancelled task would carry on as if no engine
        // had answered. Other client errors, such as a refused connection, end in false.
        if (e.kind() == net::HttpClientError::Kind::cancelled) throw;
    } catch (const std::exception&) {
        // A bad URL, an oversized or foreign answer: no engine of ours.
    }
    co_return false;
}

}  // namespace velmora::comfy_manager
