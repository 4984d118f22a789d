// Stopping and restarting the launched engine, and the exit hook.
#include "comfy_manager/comfy_manager.hpp"
#include "comfy_manager/exit_hook.hpp"

#include "config/settings.hpp"
#include "core/log.hpp"
#include "net/timing.hpp"
#include "platform/child_async.hpp"

#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace velmora::comfy_manager {
namespace asio = boost::asio;
namespace {

const Logger log = get_logger("velmora.comfy_mgr");

std::mutex hooks_mutex;
std::vector<ComfyManager*>& hooked() {
    static std::vector<ComfyManager*> managers;
    return managers;
}

void run_exit_hooks() {
    std::lock_guard lock(hooks_mutex);
    for (ComfyManager* m : hooked()) m->_atexit_stop();
}

}  // namespace

void register_exit_hook(ComfyManager* manager) {
    // The list first: it is destroyed after the hook has run.
    hooked();
    static const bool registered = std::atexit(run_exit_hooks) == 0;
    (void)registered;
    std::lock_guard lock(hooks_mutex);
    hooked().push_back(manager);
}

void unregister_exit_hook(ComfyManager* manager) {
    std::lock_guard lock(hooks_mutex);
    auto& all = hooked();
    all.erase(std::remove(all.begin(), all.end(), manager), all.end());
}

void ComfyManager::_atexit_stop() {
    try {
        if (!proc || proc->poll()) return;
        kill_process_tree_sync(&*proc);
    } catch (const std::exception&) {
    }
}

asio::awaitable<void> ComfyManager::stop() {
    // A start still installing would hold the lock for the rest of a long
    // download: it is cancelled (part files stay for the next start).
    if (_start_task.valid() && !_start_task.done()) _start_task.cancel();
    auto guard = co_await _lifecycle_lock.scoped_lock();
    co_await _stop_unlocked();
}

asio::awaitable<void> ComfyManager::_stop_unlocked() {
    _stopping = true;
    if (_reader_task.valid()) {
        _reader_task.cancel();
        try {
            co_await _reader_task.join();
        } catch (const std::exception&) {
            // Its cancellation and its errors are the pump's own.
        }
        _reader_task = {};
    }
    if (!proc) co_return;
    platform::ChildProcess engine = std::move(*proc);
    proc.reset();
    if (engine.poll()) co_return;
    log.info("[ComfyUI] Остановка...");
    platform::terminate_process(engine);
    try {
        co_await net::with_timeout(platform::async_wait_exit(engine), std::chrono::seconds(5));
        co_return;
    } catch (const boost::system::system_error& e) {
        if (e.code() == asio::error::operation_aborted) throw;
    } catch (const std::exception&) {
        // The time-out above all: the tree kill follows.
    }
    co_await kill_process_tree(&engine);
}

asio::awaitable<void> ComfyManager::restart() {
    auto guard = co_await _lifecycle_lock.scoped_lock();
    co_await _set_state(EngineState::restarting, std::string(RESTARTING_DETAIL));
    _emit_event("setup", std::string(RESTARTING_DETAIL));
    co_await _stop_unlocked();
    _stopping = false;
    if (settings.comfy_managed) {
        co_await _ensure_and_start_unlocked();
        co_return;
    }
    // An engine run elsewhere: report what answers instead of "restarting".
    if (co_await _is_port_open())
        co_await _set_state(EngineState::running, "Движок готов");
    else
        co_await _set_state(EngineState::idle);
}

asio::awaitable<void> ComfyManager::mark_restarting() {
    co_await _set_state(EngineState::restarting, std::string(RESTARTING_DETAIL));
}

}  // namespace velmora::comfy_manager
