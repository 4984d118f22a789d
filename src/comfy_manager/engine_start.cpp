// Starting the managed engine: attach to one that answers, or install what
// is missing and launch the engine behind the access guard.
#include "comfy_manager/comfy_manager.hpp"

#include "comfy_manager/errors.hpp"
#include "config/settings.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "net/loop.hpp"
#include "net/task.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace velmora::comfy_manager {
namespace asio = boost::asio;
namespace {

const Logger log = get_logger("velmora.comfy_mgr");

constexpr int DEFAULT_ENGINE_PORT = 8188;

// The port of the engine address; 8188 when it names none (or 0).
int engine_port(const std::string& comfy_url) {
    const auto url = boost::urls::parse_uri(comfy_url);
    if (!url) throw ComfyManagerError("неверный адрес движка: " + comfy_url);
    const std::string_view text = url->port();
    if (text.empty()) return DEFAULT_ENGINE_PORT;
    int port = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535)
        throw ComfyManagerError("неверный порт в адресе движка: " + std::string(text));
    return port == 0 ? DEFAULT_ENGINE_PORT : port;
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

}  // namespace

bool ComfyManager::proc_running() {
    return proc && !proc->poll();
}

asio::awaitable<void> ComfyManager::ensure_and_start() {
    const net::Task task = net::Task::spawn(co_await asio::this_coro::executor, start_locked(), "comfy-start-sequence");
    _start_task = task;
    try {
        co_await task.join();
    } catch (const boost::system::system_error& e) {
        // A stop cancelled the start: that is its end, not a failure.
        if (!(e.code() == asio::error::operation_aborted && task.cancelled())) throw;
    }
}

asio::awaitable<void> ComfyManager::start_locked() {
    auto guard = co_await _lifecycle_lock.scoped_lock();
    co_await _ensure_and_start_unlocked();
}

platform::SpawnOptions ComfyManager::_engine_spawn_options(int port, const std::vector<std::string>& args) const {
    platform::SpawnOptions o;
    o.program = python_exe();
    o.args = {"-s",       "ComfyUI/main.py", "--windows-standalone-build", "--disable-auto-launch",
              "--disable-metadata", "--listen", "127.0.0.1", "--port", std::to_string(port)};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.cwd = comfy_dir();
    o.stdin_mode = platform::StdinMode::null_device;
    o.output = platform::OutputMode::merged_pipe;
    o.env = {{"PYTHONUNBUFFERED", "1"},
             {"VELMORA_COMFY_TOKEN", internal_token},
             {"VELMORA_STUDIO_URL", "http://127.0.0.1:" + std::to_string(settings.port)}};
    const bool amd = (gpu && gpu->vendor == "amd") || settings.gpu_profile.rfind("amd_", 0) == 0;
    if (amd && std::getenv("PYTORCH_TUNABLEOP_ENABLED") == nullptr) o.env.emplace_back("PYTORCH_TUNABLEOP_ENABLED", "0");
    // Its own session: a terminal's Ctrl+C reaches only the server, which
    // stops the engine in order; the stop and the tree kill reach the group.
    o.new_session = true;
    // Started on the loop thread, which lives as long as the server.
    o.die_with_parent = true;
    return o;
}

asio::awaitable<void> ComfyManager::_ensure_and_start_unlocked() {
    if (!settings.comfy_managed) co_return;
    if (proc_running()) co_return;
    co_await init_gpu();
    if (co_await _is_port_open()) {
        attached_external = true;
        co_await load_or_create_config();
        log.info("[ComfyUI] Уже запущен на " + settings.comfy_url + " — подключаюсь к нему.");
        co_await _set_state(EngineState::running, "Движок подключён");
        co_return;
    }

    std::exception_ptr failed;
    try {
        co_await ensure_installed();
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        // A download cancelled with the start ends in the HTTP client's own
        // error: the start ends as a cancellation all the same.
        if (net::is_cancellation(failed)) throw boost::system::system_error(asio::error::operation_aborted);
        log.error("[ComfyUI] Ошибка установки/настройки: " + describe_error(failed));
        // The state is what the pages show: its lead-in follows their language.
        co_await _set_state(EngineState::error,
                            (settings.english() ? "Engine install error: " : "Ошибка установки движка: ") +
                                describe_error(failed));
        co_return;
    }

    try {
        const int port = engine_port(settings.comfy_url);
        const std::vector<std::string> args = effective_args();
        _ensure_guard_node();
        platform::SpawnOptions options = _engine_spawn_options(port, args);
        log.info("[ComfyUI] Запуск (" + (gpu ? gpu->name : std::string("?")) + ", " +
                 std::to_string(gpu ? gpu->vram_mb : 0) + " МБ VRAM): " + joined(args));
        co_await _set_state(EngineState::starting, "Запуск движка…", 0.05);
        platform::ChildProcess engine = platform::spawn_process(options);
        // The pump of an engine that ended is finishing its exit report; it
        // reads the old process, which is about to be replaced.
        if (_reader_task.valid()) {
            const net::Task old = std::exchange(_reader_task, {});
            try {
                co_await old.join();
            } catch (const std::exception&) {
            }
        }
        proc.emplace(std::move(engine));
        _reader_task = net::Task::spawn(co_await asio::this_coro::executor, _pump_output(*proc), "comfy-output");
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        if (net::is_cancellation(failed)) throw boost::system::system_error(asio::error::operation_aborted);
        // A launch that fails says so instead of leaving "starting" for good.
        log.error("[ComfyUI] Не удалось запустить движок: " + describe_error(failed));
        co_await _set_state(EngineState::error, "Не удалось запустить движок: " + describe_error(failed));
        std::rethrow_exception(failed);
    }
    co_await _set_state(EngineState::warming, "Загрузка Python и PyTorch…", 0.12);
}

}  // namespace velmora::comfy_manager
