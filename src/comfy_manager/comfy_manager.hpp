// The engine manager: one per server process. It holds the engine's state as
// users see it (state word, detail line, progress, install counters), the
// detected GPU, the engine configuration record and the access token of this
// server run; it runs helper commands, downloads the engine archive and the
// starter models with resume and live progress, and unpacks the archive.
// Every member is used on the event loop unless its comment says otherwise.
#pragma once

#include "comfy_manager/engine_state.hpp"
#include "comfy_manager/gpu_detect.hpp"
#include "comfy_manager/release.hpp"
#include "comfy_manager/starter_models.hpp"
#include "core/json.hpp"
#include "net/async_sync.hpp"
#include "net/broadcast.hpp"
#include "net/task.hpp"
#include "platform/process_spawn.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::config {
struct Settings;
}
namespace velmora::net {
class HttpClient;
}

namespace velmora::comfy_manager {

using net::BroadcastFn;

// Exit code and combined output of a helper command.
using CommandResult = std::pair<int, std::string>;

// Output kept of one helper command: its last MiB.
inline constexpr std::size_t MAX_COMMAND_OUTPUT = 1 << 20;

// The state detail and activity line of an engine restart.
inline constexpr std::string_view RESTARTING_DETAIL = "Перезагрузка движка…";

// Removes the temporaries that writes cut short by a crash left in the
// engine folder `comfy_dir`: beside its configuration record and in each
// custom node pack (guard node, markers). At start-up; returns how many
// went. Blocking.
std::size_t sweep_temporaries(const std::filesystem::path& comfy_dir);

class ComfyManager {
public:
    using CrashFn = std::function<boost::asio::awaitable<void>(int code, std::string tail)>;
    using EventFn = std::function<void(const std::string& kind, const std::string& message)>;

    // Draws the token and registers the exit hook; starts nothing and
    // touches no file. `settings` and
    // `http` (the process-wide client, used for downloads and the probe)
    // must outlive the manager.
    ComfyManager(config::Settings& settings, BroadcastFn broadcast = {}, net::HttpClient* http = nullptr);
    ~ComfyManager();
    ComfyManager(const ComfyManager&) = delete;
    ComfyManager& operator=(const ComfyManager&) = delete;

    config::Settings& settings;
    BroadcastFn broadcast;
    net::HttpClient* http;
    // 48 lower-case hex digits, once per server run.
    const std::string internal_token;
    CrashFn on_crash;
    std::optional<platform::ChildProcess> proc;  // the engine process
    EngineState state = EngineState::idle;
    std::string detail;
    std::optional<double> progress;
    int setup_step = 0;
    int setup_total = 0;
    std::optional<double> setup_speed_mbps;
    std::optional<GpuInfo> gpu;
    JsonObject config;
    bool attached_external = false;
    bool _stopping = false;
    net::Task _reader_task;
    EventFn on_event;
    std::deque<std::string> _engine_tail;  // at most 80 lines

    // Where node sync takes the system's engine nodes and the node packs
    // from: the settings' folders; tests replace them.
    std::filesystem::path comfy_nodes_dir;
    std::filesystem::path bundled_nodes_dir;

    // Where detection looks, the downloads come from; tests replace them.
    GpuProbe probe;
    EngineSources sources = default_sources();
    // The download's connection and stall limits.
    std::chrono::seconds connect_timeout{30};
    std::chrono::seconds stall_timeout{120};

    std::filesystem::path comfy_dir() const;
    // The first interpreter that exists: the portable build's, then a
    // virtual environment's inside the engine folder; else the first.
    std::filesystem::path python_exe() const;
    bool is_installed() const;

    // Detects the GPU in a worker thread once (again with `force`), one
    // detection at a time, and returns the known one.
    boost::asio::awaitable<GpuInfo> init_gpu(bool force = false);

    // The 19-member status snapshot; only tests for the engine files.
    // Its schema is status_schema().
    JsonObject status() const;

    // The one way the state changes: stores it (progress rounded to
    // PROGRESS_PLACES) and broadcasts comfy_setup_event. A failing broadcast
    // is ignored.
    boost::asio::awaitable<void> _set_state(EngineState state, std::string detail = "",
                                            std::optional<double> progress = std::nullopt);
    // Shows every tab that the engine restarts: the state "restarting" with
    // RESTARTING_DETAIL. The restart itself announces it first too; a caller
    // that starts the restart as a task of its own announces it before
    // answering.
    boost::asio::awaitable<void> announce_restart();
    // Hands an activity line to on_event; its errors are ignored.
    void _emit_event(const std::string& kind, const std::string& message) const;
    // Whether an engine already answers GET <comfy_url>/system_stats with
    // 200 and a JSON object holding a "system" object, within 1.5 s.
    boost::asio::awaitable<bool> _is_port_open();

    // Engine configuration (velmora_comfy.json).
    std::vector<std::string> effective_args() const;
    // Blocking parts run in a worker thread on a snapshot; `gpu`, `config`
    // (and, for apply_extra_args, the argument text) are set here on the loop.
    boost::asio::awaitable<JsonObject> load_or_create_config();
    boost::asio::awaitable<void> apply_extra_args(std::string args_str);

    // Runs one helper command to its end in a new process group: output and
    // error output as one stream (UTF-8, invalid bytes replaced), a non-zero
    // code returned, not raised. On the time-out (net::TimeoutError) or a
    // cancellation the whole process tree is ended first. Start failures
    // (std::system_error) reach the caller.
    boost::asio::awaitable<CommandResult> _run_cmd(std::vector<std::string> args,
                                                   std::optional<std::filesystem::path> cwd = std::nullopt,
                                                   int timeout = 600);

    // Downloads `url` to `dest` through a part file that a later call
    // resumes; files of 16 MiB and more in parallel ranges.
    boost::asio::awaitable<void> _download_file(std::string url, std::filesystem::path dest,
                                                std::string label);
    // The engine archive of `variant`: downloaded, then checked against its
    // pin (a mismatch, or no pin, deletes it and fails naming the variant).
    boost::asio::awaitable<void> _download_release(std::string variant, std::filesystem::path dest);
    boost::asio::awaitable<void> _report_download_progress(const std::string& label, std::uint64_t done,
                                                           std::uint64_t total, double smooth_speed);

    // Starter models.
    std::vector<StarterModel> _missing_starter_models(bool fresh_comfy);
    boost::asio::awaitable<void> ensure_starter_models(
        std::optional<std::vector<StarterModel>> starter_models = std::nullopt);
    void _write_starter_models_marker();

    // Node sync: the access guard, the system's engine nodes and the node
    // packs with their requirements (markers .velmora_installed).
    boost::asio::awaitable<void> sync_velmora_nodes();
    // Writes the guard package when it is missing or differs; only logs.
    void _ensure_guard_node();

    // Installs the engine when it is missing, then syncs the nodes and
    // fetches the starter models, counting the steps.
    boost::asio::awaitable<void> ensure_installed();

    // Whether the launched engine still runs (its exit not yet seen).
    bool proc_running();
    // Attaches to an engine that answers, or installs what is missing and
    // launches the engine behind the guard, under the lifecycle lock. A stop
    // cancels a start that is still under way.
    boost::asio::awaitable<void> ensure_and_start();
    boost::asio::awaitable<void> _ensure_and_start_unlocked();
    // The engine's command line and environment for `port`.
    platform::SpawnOptions _engine_spawn_options(int port, const std::vector<std::string>& args) const;
    // Reads the engine's output: the tail, start-up milestones, the exit.
    boost::asio::awaitable<void> _pump_output(platform::ChildProcess& engine);
    // Stops the engine and starts it again under the lifecycle lock.
    boost::asio::awaitable<void> restart();
    // Ends the launched engine: SIGTERM to its group, the tree kill after
    // 5 s. An attached engine keeps running.
    boost::asio::awaitable<void> stop();
    boost::asio::awaitable<void> _stop_unlocked();
    // The exit hook: kills the tree of an engine that still runs. Any
    // thread, after the loop has stopped.
    void _atexit_stop();

private:
    // Sets the fields of one progress report without awaiting anything.
    void report_now(const std::string& label, std::uint64_t done, std::uint64_t total, double smooth_speed);
    void set_state_now(EngineState state, std::string detail, std::optional<double> progress);
    boost::asio::awaitable<bool> _download_file_parallel(const std::string& url,
                                                         const std::filesystem::path& dest,
                                                         const std::string& label, std::uint64_t total);

    // Runs the start under the lock as a task a stop can cancel.
    boost::asio::awaitable<void> start_locked();

    net::Task _start_task;
    net::AsyncMutex _lifecycle_lock;
    net::AsyncMutex _gpu_lock;
};

// Ends `proc` with every process it started, at once, on the calling thread;
// nothing when it is absent or already reaped.
void kill_process_tree_sync(const platform::ChildProcess* proc);
// The same on a worker thread, then waits at most 5 s for the exit. A
// cancellation of the caller is passed on; nothing else is.
boost::asio::awaitable<void> kill_process_tree(platform::ChildProcess* proc);

// ComfyManager::_run_cmd without the manager: `args` (the program found on
// PATH) in a new process group, standard input from the null device and
// error output joined to the output, for at most `timeout`.
boost::asio::awaitable<CommandResult> run_command(std::vector<std::string> args,
                                                  std::optional<std::filesystem::path> cwd,
                                                  std::chrono::milliseconds timeout);

// The last `n` characters of a UTF-8 text.
std::string tail_chars(const std::string& text, std::size_t n);

// The API description's schema of ComfyManager::status().
Json status_schema();

}  // namespace velmora::comfy_manager
