/*
 * Runs the launcher from signal set-up to exit. The normal path starts the runtime, shows the
 * window until it ends, stops the runtime and gives up the app mutex; an exception on the way
 * leads through a browser fallback to the same ending. The smoke test branches off earlier and
 * polls the server's state instead. One flag set by the signal handler ends the polling loops of
 * both paths.
 */
#include "launcher/launcher_main.hpp"

#include "launcher/app_mutex.hpp"
#include "launcher/bridge.hpp"
#include "launcher/http_json.hpp"
#include "launcher/launcher_window.hpp"
#include "launcher/process_helpers.hpp"
#include "launcher/runtime.hpp"
#include "platform/process_spawn.hpp"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <thread>

namespace velmora::launcher {
namespace {

// With 0.3 s between rounds, about 12 s plus the time the checks take.
constexpr int FALLBACK_ROUNDS = 40;

// Set by the handler and never cleared, so one signal ends every later wait too. This type is one
// that a signal handler may write.
volatile std::sig_atomic_t interrupted = 0;

// Does nothing but set the flag, as little else is permitted inside a signal handler.
extern "C" void on_interrupt(int) {
    interrupted = 1;
}

// SIGINT and SIGTERM end the launcher's waits, so that it still stops the
// server it started before the process ends.
void catch_interrupts() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void sleep_seconds(double s) {
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

// "\n[<local time>] web-view failed: <error>\n<trace>\n", through a handle
// of its own; a failure to write is ignored.
void log_window_failure(const config::Settings& settings, const std::exception& e) {
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // If the local time cannot be had, the stamp stays empty and the record is still written.
    if (::localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::ofstream log(settings.data_dir() / "launcher.log", std::ios::app | std::ios::binary);
    log << "\n[" << stamp << "] web-view failed: " << e.what() << "\n" << typeid(e).name() << ": " << e.what()
        << "\n";
}

// chromium in app mode (either of its names on PATH), else the default browser.
void open_launcher_page(const std::string& url) {
    platform::SpawnOptions options;
    options.new_session = true;
    if (auto chromium = platform::find_program("chromium"); chromium) {
        options.program = *chromium;
    } else if (auto other = platform::find_program("chromium-browser"); other) {
        options.program = *other;
    } else {
        options.program = "xdg-open";
        options.args = {url};
    }
    // Empty arguments mean that one of the chromium names was found; xdg-open already has its
    // address.
    if (options.args.empty()) options.args = {"--app=" + url};
    try {
        platform::spawn_detached(options);
    } catch (const std::exception& e) {
        // Only reported: the caller goes on to wait for the server even when no browser opened.
        std::fprintf(stderr, "[launcher] failed to open %s: %s\n", url.c_str(), e.what());
    }
}

void fallback(LauncherRuntime& rt, const std::exception& failure) {
    log_window_failure(rt.settings, failure);
    // Ends early once the server is alive; after the last round the page is opened anyway.
    for (int round = 0; round < FALLBACK_ROUNDS && !interrupted; ++round) {
        if (rt._is_alive()) break;
        sleep_seconds(0.3);
    }
    open_launcher_page(rt.base_url + "/launcher");
    // Null when there is no server process to wait for, and the loop below is then skipped.
    const auto server = rt.proc();
    while (server && !interrupted && !server->poll()) sleep_seconds(0.2);
}

}  // namespace

int _run_smoke_test(LauncherRuntime& rt) {
    // Declared before start(), so the runtime is stopped on success, on time-out and also when
    // start() throws.
    struct StopAtEnd {
        LauncherRuntime& rt;
        ~StopAtEnd() { rt.stop(); }
    } stop_at_end{rt};
    rt.start();
    const auto deadline = std::chrono::system_clock::now() + std::chrono::seconds(25);
    while (std::chrono::system_clock::now() < deadline && !interrupted) {
        try {
            const Json answer = _http_json(rt.base_url + "/api/launcher/state", HttpJsonOptions{{}, 1.5, {}});
            const JsonObject* st = answer.if_object();
            const Json* url = st ? st->if_contains("studio_url") : nullptr;
            // An error answer with a JSON object does not throw, so the address is what proves a
            // usable state. Without it the loop tries again.
            if (url && url->is_string() && !url->as_string().empty()) {
                // The outer "gpu" is the manager's record and the inner one the device. Each
                // lookup tolerates a missing level, and the printed line then shows "?" without
                // failing the test.
                const Json* gpu = st->if_contains("gpu");
                const JsonObject* cfg = gpu ? gpu->if_object() : nullptr;
                const Json* device = cfg ? cfg->if_contains("gpu") : nullptr;
                const JsonObject* dev = device ? device->if_object() : nullptr;
                const Json* name = dev ? dev->if_contains("name") : nullptr;
                const Json* profile = cfg ? cfg->if_contains("gpu_profile") : nullptr;
                const auto text = [](const Json* v) {
                    return v ? (v->is_string() ? std::string(v->as_string()) : serialize(*v)) : std::string("?");
                };
                std::printf("SMOKE OK: studio=%s gpu=%s profile=%s\n", std::string(url->as_string()).c_str(),
                            text(name).c_str(), text(profile).c_str());
                std::fflush(stdout);
                return 0;
            }
        } catch (const std::exception&) {
            // Not up yet.
        }
        sleep_seconds(0.4);
    }
    // An interrupt also ends up here and returns 1.
    std::fprintf(stderr, "SMOKE FAIL: launcher state timeout\n");
    return 1;
}

int launcher_main(config::Settings settings, bool open_studio, bool smoke_test) {
    catch_interrupts();
    _setup_launcher_stdio(settings.data_dir());
    // Never destroyed: its background threads may still run while the
    // process ends, and they never hold up that end.
    auto* rt = new LauncherRuntime(std::move(settings), open_studio);
    // Keeps the object reachable through a static pointer, so leak checkers do not count it as
    // lost.
    static LauncherRuntime* const kept = rt;
    (void)kept;
    if (smoke_test) return _run_smoke_test(*rt);

    // Taken after the smoke-test branch, so that check runs without the mutex.
    rt->set_mutex_handle(_acquire_app_mutex(rt->settings.data_dir()));
    // A failure of the start, the bridge or the window leads to the same fallback. The bridge is
    // already destroyed when the fallback runs.
    try {
        rt->start();
        LauncherBridge bridge(*rt);
        run_launcher_window(*rt, bridge);
    } catch (const std::exception& e) {
        fallback(*rt, e);
    }
    // Reached after the window and after the fallback alike. The runtime stops before the mutex is
    // released, so the mutex covers the shutdown too.
    rt->stop();
    _release_app_mutex(rt->take_mutex_handle());
    return 0;
}

}  // namespace velmora::launcher
