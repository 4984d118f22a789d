/*
 * Brings a local server up in the background and lets other threads read how far it got. One
 * thread detects the GPU; a second probes base_url and, when nothing suitable answers, spawns a
 * child server. A third thread then drains the child's stderr into a short tail, while the second
 * polls until the child answers, exits or stop() is called. Results pass through fields guarded by
 * _lock, and condition variables signal the stop, the reader's end and the server thread's end.
 */
#include "launcher/runtime.hpp"

#include "comfy_manager/comfy_manager.hpp"
#include "config/listen_address.hpp"
#include "core/text.hpp"
#include "launcher/http_json.hpp"
#include "launcher/process_helpers.hpp"
#include "net/url_codec.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

namespace velmora::launcher {
namespace {

constexpr double ALIVE_TIMEOUT = 1.0;

std::vector<std::string> default_server_command(const config::Settings& s) {
    return {
        platform::own_executable().string(), "--server", "--host", s.host, "--port", std::to_string(s.port)};
}

}  // namespace

// The initialisers follow the declaration order in the class: port and base_url read the settings
// member, not the moved-from parameter, and _updater reads options_, so options_ must stay
// declared before it.
LauncherRuntime::LauncherRuntime(config::Settings settings_in, bool open_studio_on_ready_in,
                                 RuntimeOptions options)
    : settings(std::move(settings_in)),
      port(settings.port),
      base_url(config::ListenAddress{settings.host, port}.local_url()),
      open_studio_on_ready(open_studio_on_ready_in),
      options_(std::move(options)),
      _updater(settings, options_.updater) {
    // Only hooks left empty get a default, so a caller can replace one and keep the others.
    if (!options_.detect_gpu) options_.detect_gpu = [] { return comfy_manager::detect_gpu(); };
    if (!options_.launch_studio_browser) options_.launch_studio_browser = _launch_studio_browser;
    if (options_.server_command.empty()) options_.server_command = default_server_command(settings);
}

// stop() comes first so that the boot wait ends early instead of holding up the join. The array
// holds pointers, so joinable() on reader_ is read only after the server thread, which assigns it,
// has been joined.
LauncherRuntime::~LauncherRuntime() {
    stop();
    for (std::thread* t : {&gpu_thread_, &server_thread_, &reader_})
        if (t->joinable()) t->join();  // the reader only exists once the server thread has ended
}

// Call it once: assigning to a std::thread that is still joinable ends the process through
// std::terminate. Both threads capture this, which the joins in the destructor keep valid.
void LauncherRuntime::start() {
    gpu_thread_ = std::thread([this] { _detect_gpu_bg(); });
    server_thread_ = std::thread([this] { _ensure_server_bg(); });
}

// Detection runs without _lock, so readers are not held up by it; a failure is stored as a plain
// CPU entry, which lets gpu() tell "finished" from "not yet known".
void LauncherRuntime::_detect_gpu_bg() {
    comfy_manager::GpuInfo found;
    try {
        found = options_.detect_gpu();
    } catch (const std::exception&) {
        found = comfy_manager::GpuInfo{"cpu", "CPU", 0, ""};
    }
    std::lock_guard hold(_lock);
    gpu_ = std::move(found);
}

bool LauncherRuntime::_is_alive() const {
    try {
        const Json answer =
            _http_json(base_url + "/api/launcher/state", HttpJsonOptions{{}, ALIVE_TIMEOUT, {}});
        const JsonObject* obj = answer.if_object();
        // An answer alone is not enough: another program may hold the port, so the reply must be
        // an object with this key.
        return obj != nullptr && obj->contains("studio_url");
    } catch (const std::exception&) {
        return false;
    }
}

void LauncherRuntime::_open_studio_once() {
    if (!open_studio_on_ready) return;
    {
        std::lock_guard hold(_lock);
        if (_opened_once) return;
        // Set before the launch, so a launch that fails is not tried again.
        _opened_once = true;
    }
    launch_studio_window();
}

bool LauncherRuntime::_pause() {
    std::unique_lock hold(_lock);
    // wait_for returns the predicate's value, so a timeout gives true and a stop gives false. The
    // predicate also catches a stop signalled before the wait began.
    return !_stop_signal.wait_for(hold, options_.attempt_pause, [this] { return _stop; });
}

void LauncherRuntime::_ensure_server_bg() {
    // Its destructor reports the thread's end on every return path. It must stay the first local:
    // locals die in reverse order, so any guard on the non-recursive _lock is released before this
    // one takes it.
    struct Done {
        LauncherRuntime& rt;
        ~Done() {
            std::lock_guard hold(rt._lock);
            rt.server_thread_done_ = true;
            rt.server_thread_end_.notify_all();
        }
    } done{*this};

    if (_is_alive()) {
        {
            std::lock_guard hold(_lock);
            boot_detail_ = BOOT_DETAIL_ATTACHED;
        }
        _open_studio_once();
        return;
    }

    std::shared_ptr<platform::ChildProcess> child;
    try {
        platform::SpawnOptions spawn;
        // front() needs a non-empty command, which the constructor ensures by filling in the
        // default.
        spawn.program = options_.server_command.front();
        spawn.args.assign(options_.server_command.begin() + 1, options_.server_command.end());
        spawn.cwd = config::APP_DIR();
        spawn.output = platform::OutputMode::stderr_pipe;
        // A group of its own, so that the tree kill reaches the engine too.
        spawn.new_session = true;
        child = std::make_shared<platform::ChildProcess>(platform::spawn_process(spawn));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[launcher] failed to start the server: %s\n", e.what());
        return;
    }
    {
        // Checking _stop and publishing proc_ under one lock leaves no gap: either stop() finds
        // the child in proc_, or this thread sees _stop and ends the child itself.
        std::lock_guard hold(_lock);
        if (_stop) {
            // stop() came while the child started: it is ours to end.
            comfy_manager::kill_process_tree_sync(child.get());
            child->wait();
            return;
        }
        proc_ = child;
    }
    // The reader holds its own reference, so the child object outlives the reset of proc_ in
    // stop(). Draining the pipe also keeps the server from blocking on a full one.
    reader_ = std::thread([this, child] { _read_stderr(child); });

    // With the default pause of 400 ms, 90 attempts make 36 s of pauses, plus the time the probes
    // take.
    for (int attempt = 0; attempt < BOOT_ATTEMPTS; ++attempt) {
        {
            std::lock_guard hold(_lock);
            if (_stop) return;
        }
        if (const auto code = child->poll()) {
            std::string joined;
            {
                // The lines written just before the exit may still be in the
                // pipe: the reader gets a moment to reach its end.
                std::unique_lock hold(_lock);
                // The wait releases _lock, which the reader needs to add its last lines. The limit
                // matters because a descendant that inherited the pipe can keep it open after the
                // child's exit.
                reader_end_.wait_for(hold, std::chrono::seconds(2), [this] { return reader_done_; });
                const std::size_t from =
                    tail_.size() > BOOT_ERROR_LINES ? tail_.size() - BOOT_ERROR_LINES : 0;
                for (std::size_t i = from; i < tail_.size(); ++i) joined += (i > from ? "\n" : "") + tail_[i];
            }
            joined = py_strip(joined);
            std::lock_guard hold(_lock);
            boot_error_ =
                !joined.empty() ? joined : "Сервер Velmora завершился с кодом " + std::to_string(*code);
            return;
        }
        if (_is_alive()) {
            _open_studio_once();
            return;
        }
        if (!_pause()) return;
    }
}

void LauncherRuntime::_read_stderr(std::shared_ptr<platform::ChildProcess> child) {
    const int fd = child->stderr_pipe.get();
    std::string pending;
    // Lines that are blank after trimming are dropped, so they use up none of the tail's places.
    // One line is added at a time, so a single pop restores the limit.
    const auto take_line = [this](std::string_view raw) {
        std::string line = py_rstrip(net::utf8_replace_invalid(raw));
        if (line.empty()) return;
        std::lock_guard hold(_lock);
        tail_.push_back(std::move(line));
        if (tail_.size() > STDERR_TAIL_LINES) tail_.pop_front();
    };
    char buffer[4096];
    // Lives outside the read loop because a "\r\n" can be split between two reads. "a\r\nb\n"
    // gives "a" and "b", and a lone "\r" ends a line too.
    bool after_cr = false;
    for (;;) {
        // A negative descriptor counts as end of input, so reader_done_ is still set and the boot
        // loop does not wait out its limit.
        const ssize_t n = fd < 0 ? 0 : ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            const char ch = buffer[i];
            if (ch == '\n' && after_cr) {  // the second half of a "\r\n"
                after_cr = false;
                continue;
            }
            after_cr = ch == '\r';
            if (ch == '\n' || ch == '\r') {
                take_line(pending);
                pending.clear();
            } else if (pending.size() < (1u << 20)) {
                pending += ch;  // a line longer than 1 MiB keeps its start
            }
        }
    }
    // Text without a final line break, such as the last words of a crash, is kept as well.
    if (!pending.empty()) take_line(pending);
    std::lock_guard hold(_lock);
    reader_done_ = true;
    reader_end_.notify_all();
}

bool LauncherRuntime::launch_studio_window() const {
    return options_.launch_studio_browser(base_url);
}

// Needs start() to have run, since only the server thread sets the flag.
void LauncherRuntime::_wait_server_thread() {
    std::unique_lock hold(_lock);
    server_thread_end_.wait(hold, [this] { return server_thread_done_; });
}

// Returns a shared reference, so the caller's child object stays valid after stop() clears proc_.
std::shared_ptr<platform::ChildProcess> LauncherRuntime::proc() const {
    std::lock_guard hold(_lock);
    return proc_;
}
std::optional<comfy_manager::GpuInfo> LauncherRuntime::gpu() const {
    std::lock_guard hold(_lock);
    return gpu_;
}
std::string LauncherRuntime::boot_detail() const {
    std::lock_guard hold(_lock);
    return boot_detail_;
}
std::optional<std::string> LauncherRuntime::boot_error() const {
    std::lock_guard hold(_lock);
    return boot_error_;
}
std::vector<std::string> LauncherRuntime::_stderr_tail() const {
    std::lock_guard hold(_lock);
    return {tail_.begin(), tail_.end()};
}
std::string LauncherRuntime::lang() const {
    std::lock_guard hold(_lock);
    return settings.lang;
}
void LauncherRuntime::set_lang(std::string lang) {
    std::lock_guard hold(_lock);
    settings.lang = std::move(lang);
}
void LauncherRuntime::set_window(WindowCloser win) {
    std::lock_guard hold(_lock);
    _win = std::move(win);
}
void LauncherRuntime::set_mutex_handle(std::optional<int> handle) {
    std::lock_guard hold(_lock);
    _mutex_handle = handle;
}
std::optional<int> LauncherRuntime::take_mutex_handle() {
    std::lock_guard hold(_lock);
    // A second call gets nullopt, so the same handle is not handed out twice.
    return std::exchange(_mutex_handle, std::nullopt);
}

}  // namespace velmora::launcher
