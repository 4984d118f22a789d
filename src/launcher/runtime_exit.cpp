// The runtime's pre-boot state, its stop and its update exit.
#include "comfy_manager/comfy_manager.hpp"
#include "comfy_manager/gpu_profiles.hpp"
#include "core/clock.hpp"
#include "core/version.hpp"
#include "launcher/app_mutex.hpp"
#include "launcher/process_helpers.hpp"
#include "launcher/runtime.hpp"

#include <chrono>
#include <exception>

namespace velmora::launcher {
namespace {

// Trailing line breaks are skipped first: for "a\nb\n" end is 2 and start is 1, which gives "b".
// Text made only of line breaks gives an empty string.
std::string last_line(const std::string& text) {
    const auto end = text.find_last_not_of("\r\n");
    if (end == std::string::npos) return {};
    const auto start = text.find_last_of("\r\n", end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start == std::string::npos ? 0 : start + 1));
}

}  // namespace

JsonObject LauncherRuntime::updater_status() const {
    std::lock_guard hold(_updater_lock);
    return _updater.status();
}

JsonObject LauncherRuntime::preboot_state() const {
    std::optional<comfy_manager::GpuInfo> gpu_now;
    std::string detail;
    std::optional<std::string> error;
    std::string lang_now;
    {
        // One lock for all four copies gives a consistent snapshot. It is released before
        // updater_status() takes _updater_lock, so the two locks are not nested here.
        std::lock_guard hold(_lock);
        lang_now = settings.lang;
        gpu_now = gpu_;
        detail = boot_detail_;
        error = boot_error_;
    }
    const bool failed = error && !error->empty();
    // Until detection has stored a result, a CPU placeholder whose name says that detection is
    // running is shown.
    const comfy_manager::GpuInfo shown = gpu_now.value_or(comfy_manager::GpuInfo{"cpu", "Определение видеокарты…", 0, ""});

    // After a failure the engine's detail carries the whole error text, while boot_detail below
    // keeps the start-up wording.
    JsonObject engine{{"online", false},
                      {"queue", 0},
                      {"state", failed ? "error" : "starting"},
                      {"detail", failed ? *error : detail},
                      {"progress", nullptr},
                      {"devices", JsonArray()}};
    JsonArray events{JsonObject{{"id", "boot-1"},
                                {"ts", Clock::now()},
                                {"kind", "startup"},
                                {"message", "Запуск Velmora Studio v" + std::string(__version__)}}};
    JsonArray errors;
    // The fixed id marks the same error in each snapshot, although ts is taken anew. The message
    // is the last line of the error, and details holds all of it.
    if (failed)
        errors.push_back(JsonObject{{"id", "boot-err"},
                                    {"ts", Clock::now()},
                                    {"source", "system"},
                                    {"title", "Ошибка запуска сервера Velmora"},
                                    {"message", last_line(*error)},
                                    {"details", *error},
                                    {"device", "ПК"}});
    JsonObject updates = updater_status();
    return JsonObject{{"version", __version__},
                      {"lang", lang_now},
                      {"studio_url", base_url},
                      {"lan_urls", JsonArray()},
                      {"pair_code", ""},
                      {"booting", !failed},
                      {"boot_detail", detail},
                      {"engine", std::move(engine)},
                      {"gpu", comfy_manager::build_gpu_config(shown, settings.gpu_profile)},
                      {"generations", JsonArray()},
                      {"events", std::move(events)},
                      {"errors", std::move(errors)},
                      {"updates", std::move(updates)}};
}

// The flag is set under _lock, so the boot thread cannot miss it between its check and its wait.
// The kill and the wait of up to 5 s run without the lock, so state readers are not blocked
// meanwhile.
void LauncherRuntime::stop() {
    std::shared_ptr<platform::ChildProcess> running;
    {
        std::lock_guard hold(_lock);
        _stop = true;
        _stop_signal.notify_all();
        // The test is for the presence of an exit code, not its value: a child that ended with 0
        // counts as ended and is left alone.
        if (proc_ && !proc_->poll()) running = proc_;
    }
    if (!running) return;
    comfy_manager::kill_process_tree_sync(running.get());
    running->wait_for(std::chrono::seconds(5));
    std::lock_guard hold(_lock);
    if (proc_ == running) proc_.reset();
}

// The order matters: the server, the browser windows and the mutex are gone before the installer
// starts. If that start throws, the window closer is not reached, so the launcher window stays
// open.
void LauncherRuntime::finish_update_and_exit(const std::string& installer_path,
                                             std::optional<std::vector<std::string>> args, double delay_sec) {
    if (delay_sec > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay_sec));
    stop();
    _kill_browser_procs();
    _release_app_mutex(take_mutex_handle());
    with_updater([&](updater::UpdateManager& u) { return u.launch_installer(installer_path, std::move(args)); });
    WindowCloser win;
    {
        std::lock_guard hold(_lock);
        // Copied out and called without _lock, because a closer that calls back into a locking
        // method of this object would otherwise deadlock.
        win = _win;
    }
    if (!win) return;
    try {
        win();
    } catch (const std::exception&) {
        // The window is gone already.
    }
}

}  // namespace velmora::launcher
