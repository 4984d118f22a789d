// The launcher process's runtime: makes sure a server of the system runs on
// this PC (attaches to one that answers, else starts the server as a child
// of this executable and follows its boot), detects the GPU alongside, and
// holds the launcher's own update manager, its window and its app mutex.
// One per launcher process.
#pragma once

#include "comfy_manager/gpu_detect.hpp"
#include "config/settings.hpp"
#include "core/json.hpp"
#include "platform/process_spawn.hpp"
#include "updater/update_manager.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::launcher {

inline constexpr std::string_view BOOT_DETAIL_START = "Определение видеокарты и запуск сервера…";
inline constexpr std::string_view BOOT_DETAIL_ATTACHED = "Подключено к запущенному Velmora Studio";
inline constexpr int BOOT_ATTEMPTS = 90;
inline constexpr std::size_t STDERR_TAIL_LINES = 60;
inline constexpr std::size_t BOOT_ERROR_LINES = 12;

// What tests replace; the defaults are the real ones.
struct RuntimeOptions {
    // Program first; empty: this executable with --server, --host, --port.
    std::vector<std::string> server_command;
    std::chrono::milliseconds attempt_pause{400};
    std::function<comfy_manager::GpuInfo()> detect_gpu;
    std::function<bool(const std::string&)> launch_studio_browser;
    updater::UpdateManagerOptions updater;
};

class LauncherRuntime {
public:
    // Closes the launcher window from any thread.
    using WindowCloser = std::function<void()>;

    // Starts nothing and contacts nothing; reads update_state.json.
    explicit LauncherRuntime(config::Settings settings, bool open_studio_on_ready = false, RuntimeOptions options = {});
    // Ends the boot wait and the server this runtime started, then waits
    // for the background threads.
    ~LauncherRuntime();
    LauncherRuntime(const LauncherRuntime&) = delete;
    LauncherRuntime& operator=(const LauncherRuntime&) = delete;

    // The record loaded at start. Its `lang` is read and written through
    // lang()/set_lang(), its update channel only inside with_updater().
    config::Settings settings;
    const int port;
    const std::string base_url;
    const bool open_studio_on_ready;

    // GPU detection, then the server start with its boot wait, each on a
    // thread of its own; returns at once. Once per runtime.
    void start();
    // A server of the system answers on base_url now.
    bool _is_alive() const;
    // The pre-boot form of the launcher state, from what the launcher knows.
    JsonObject preboot_state() const;
    // Ends the boot wait and, when it still runs, the server this runtime
    // started with its descendants. Never fails; more than once is fine.
    void stop();
    // The update exit: pause, stop, end the studio windows, release the
    // mutex, start the installer (its silent switches when `args` is none),
    // close the window. Throws when the installer cannot be started.
    void finish_update_and_exit(const std::string& installer_path,
                                std::optional<std::vector<std::string>> args = std::nullopt,
                                double delay_sec = 0.15);
    // Starts one studio window on base_url; false when that failed.
    bool launch_studio_window() const;
    // Waits until the server-start thread has ended (tests, smoke test).
    void _wait_server_thread();

    // Shared with the background threads: read and written under _lock.
    std::shared_ptr<platform::ChildProcess> proc() const;
    std::optional<comfy_manager::GpuInfo> gpu() const;
    std::string boot_detail() const;
    std::optional<std::string> boot_error() const;
    std::vector<std::string> _stderr_tail() const;
    // settings.lang, which the bridge changes while others read it.
    std::string lang() const;
    void set_lang(std::string lang);
    void set_window(WindowCloser win);
    void set_mutex_handle(std::optional<int> handle);
    // Takes the handle out, leaving none.
    std::optional<int> take_mutex_handle();

    // The launcher's own update manager, used under its own lock: bridge
    // calls come on several threads.
    JsonObject updater_status() const;
    template <class F>
    auto with_updater(F&& fn) {
        std::lock_guard hold(_updater_lock);
        return fn(_updater);
    }

private:
    void _detect_gpu_bg();
    void _ensure_server_bg();
    void _read_stderr(std::shared_ptr<platform::ChildProcess> child);
    void _open_studio_once();
    // Sleeps the attempt pause unless stop() comes first; false after stop.
    bool _pause();

    RuntimeOptions options_;
    mutable std::mutex _updater_lock;
    updater::UpdateManager _updater;

    mutable std::mutex _lock;
    std::condition_variable _stop_signal;
    bool _stop = false;
    std::shared_ptr<platform::ChildProcess> proc_;
    std::optional<comfy_manager::GpuInfo> gpu_;
    std::string boot_detail_{BOOT_DETAIL_START};
    std::optional<std::string> boot_error_;
    bool _opened_once = false;
    std::deque<std::string> tail_;
    WindowCloser _win;
    std::optional<int> _mutex_handle;
    bool reader_done_ = false;
    std::condition_variable reader_end_;
    bool server_thread_done_ = false;
    std::condition_variable server_thread_end_;
    std::thread gpu_thread_, server_thread_;
    // Set by the server-start thread alone.
    std::thread reader_;
};

}  // namespace velmora::launcher
