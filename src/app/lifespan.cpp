/*
 * Builds the services on the server's loop, each from those made before it, and links them through
 * callbacks that mostly read the State when they run. What the State does not hold but shutdown
 * needs travels in a record shared by the two hooks. The loop's executor and thread are also kept
 * in globals under a mutex, so that a stop request can tell whether it comes from the loop. Such a
 * request ends in a SIGINT to the process itself.
 */
#include "app/lifespan.hpp"

#include "app/events.hpp"
#include "app/leftovers.hpp"
#include "app/lifespan_tasks.hpp"
#include "app/registry_index_view.hpp"
#include "app/route_deps.hpp"
#include "catalog/embeddings.hpp"
#include "comfy/client/client.hpp"
#include "comfy_manager/comfy_manager.hpp"
#include "config/settings.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/version.hpp"
#include "downloads/downloads.hpp"
#include "fast/fast_ai.hpp"
#include "jobs/backfill.hpp"
#include "jobs/job_manager.hpp"
#include "launcher/telemetry.hpp"
#include "library/library.hpp"
#include "lora/lora_dataset.hpp"
#include "model_index/model_index.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "net/tasks.hpp"
#include "pairing/pairing.hpp"
#include "projects/projects.hpp"
#include "shared/shared.hpp"
#include "updater/updater_slot.hpp"
#include "workflows/registry/registry.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace velmora::app {
namespace {

// What start-up keeps for shutdown.
struct Kept {
    // Kept so that shutdown can detach the same handler object that start-up attached.
    std::shared_ptr<LogHandler> error_handler;
    // The one background task with a kept handle, because shutdown has to cancel it and wait for
    // its end.
    net::Task update_check;
};

// The server's loop, for _request_app_shutdown.
std::mutex loop_mutex;
// Empty before start-up and again after shutdown; a stop request then raises the signal at once.
std::optional<asio::any_io_executor> server_loop;
std::thread::id server_thread;

void _do_exit() {
    // SIGINT takes the same way out as Ctrl+C. The fallback, _exit, runs no destructors and no
    // exit handlers.
    if (::kill(::getpid(), SIGINT) != 0) ::_exit(0);
}

asio::awaitable<void> startup(State& s, Kept& kept) {
    const auto loop = co_await asio::this_coro::executor;
    {
        // The block releases the lock before the coroutine suspends again; a mutex held across a
        // suspension could block other threads or be unlocked on the wrong one.
        std::lock_guard lock(loop_mutex);
        server_loop = loop;
        server_thread = std::this_thread::get_id();
    }

    s.settings = std::make_shared<config::Settings>(config::load_settings());
    config::Settings& settings = *s.settings;
    const std::filesystem::path data = settings.data_dir();
    // The sweep and the stores below work in this folder, so it comes first.
    std::filesystem::create_directories(data);
    // Before any store is built: none of this process's writes is under way.
    co_await remove_store_leftovers(settings);
    s.started_at = Clock::now();
    s.telemetry = std::make_shared<launcher::TelemetryHub>(data);
    s.updater = std::make_shared<updater::UpdaterSlot>(settings);
    s.updater->ensure();
    s._update_wake = std::make_shared<net::AsyncEvent>();
    // Needs the telemetry, so it is attached only now; errors logged earlier in start-up do not
    // pass through it.
    kept.error_handler = std::make_shared<launcher::VelmoraErrorLogHandler>(s.telemetry);
    add_log_handler("velmora", kept.error_handler);
    s.telemetry->record_event("startup", "Запуск Velmora Studio v" + std::string(__version__));

    s.http = std::make_shared<net::HttpClient>(loop);
    s.comfy = std::make_shared<comfy::ComfyClient>(*s.http, loop, settings.comfy_url);
    s.hub = std::make_shared<EventHub>();
    // The services keep this callback; the State keeps the hub as long as them.
    const BroadcastFn broadcast = s.hub->broadcaster();
    s.library = std::make_shared<library::Library>(data);
    s.jobs = std::make_shared<jobs::JobManager>(*s.comfy, broadcast, *s.library);
    s.jobs->telemetry = s.telemetry;
    model_index::ModelIndexOptions index_options;
    // Evaluated at each call, so it follows the current settings. In managed mode an engine folder
    // of /srv/engine gives /srv/engine/ComfyUI; otherwise there is no managed root.
    index_options.managed_root = [&s]() -> std::optional<std::filesystem::path> {
        if (!s.settings->comfy_managed) return std::nullopt;
        return s.settings->comfy_dir() / "ComfyUI";
    };
    s.index = std::make_shared<model_index::ModelIndex>(*s.comfy, data, broadcast, std::move(index_options));
    s.index_view = std::make_shared<RegistryIndexView>(*s.index);
    // The registry gets a plain pointer to the view, which the State owns and must keep as long as
    // the registry uses it.
    s.workflows = std::make_shared<workflows::WorkflowRegistry>(*s.comfy, settings, s.index_view.get());
    s.downloads = std::make_shared<downloads::Downloads>(
        *s.comfy, broadcast, [&s](const std::string& url) { return _token(*s.settings, url); },
        [&s] { return _downloaded(s); }, *s.http, loop);
    // Starts as an empty list and not as null, because the two prompt callbacks of s.fast below
    // dereference it without a check.
    s.embeddings = std::make_shared<const std::vector<std::string>>();
    s.fast = std::make_shared<fast::FastAI>(*s.comfy, *s.http, loop, broadcast, data / "fast.json");
    s.pairing = std::make_shared<pairing::Pairing>(data);
    // Both callbacks look up the settings and the embeddings at the time of the call, so a list
    // that replaces this one is picked up without wiring them again.
    s.fast->negative_extra = [&s] {
        return catalog::embedding_negative(s.settings->sd15_negative_embeddings, *s.embeddings);
    };
    s.fast->positive_extra = [&s] {
        return catalog::embedding_negative(s.settings->sd15_positive_embeddings, *s.embeddings);
    };
    // Comes before the projects, which work in the same folder and take this store by reference.
    s.shared = std::make_shared<shared::Shared>(data / "shared");
    s.projects = std::make_shared<projects::Projects>(data / "shared", *s.shared);
    // Its load may rebuild the records from the pictures or write older ones
    // again: work for the pool, whose threads also deflate the PNGs' bands.
    s.lora = co_await net::run_blocking([&] { return std::make_shared<lora::LoraDataset>(data); });
    s.comfy_mgr = std::make_shared<comfy_manager::ComfyManager>(settings, broadcast, s.http.get());
    // Before start(): the client's session sends the token with every request.
    s.comfy->set_internal_token(s.comfy_mgr->internal_token);
    s.comfy_mgr->on_crash = [&s](int code, std::string tail) {
        return _on_engine_crash(s, code, std::move(tail));
    };
    // Holds the telemetry by shared pointer and so does not depend on the State, unlike the
    // callbacks that capture s.
    s.comfy_mgr->on_event = [telemetry = s.telemetry](const std::string& kind, const std::string& message) {
        telemetry->record_event(kind, message);
    };
    // Before start(), so the first "connection" event is heard.
    s.comfy->add_listener([&s](const std::optional<std::string>& event, const Json& data) {
        return _on_comfy_conn(s, event, data);
    });

    const comfy_manager::GpuInfo gpu = co_await s.comfy_mgr->init_gpu();
    const JsonObject mgr_status = s.comfy_mgr->status();
    s.telemetry->record_event(
        "gpu", "Видеокарта: " + gpu.name + " · Профиль: " + get_str(mgr_status, "profile_label"));
    s.comfy->start();

    // Spawned and not awaited, so start-up does not wait for the engine to come up. Outside
    // managed mode the engine is left to whoever runs it.
    if (settings.comfy_managed) net::Task::spawn(loop, s.comfy_mgr->ensure_and_start(), "comfy-start");
    net::Task::spawn(loop, _first_scan(s), "first-scan");
    net::Task::spawn(loop, _prune_backups(s), "prune-backups");
    net::Task::spawn(loop, jobs::_backfill_masks({*s.comfy, *s.library, broadcast}), "backfill-masks");
    kept.update_check =
        net::Task::spawn(loop, updater::_update_check_loop(update_loop_deps(s)), "update-check");
}

asio::awaitable<void> shutdown(State& s, Kept& kept) {
    // Cancelling only asks the loop to stop; the join makes sure it has ended before the event and
    // the updater it works with are taken down. operation_aborted is the expected outcome of the
    // cancellation, so it is swallowed.
    if (kept.update_check.valid()) {
        kept.update_check.cancel();
        try {
            co_await kept.update_check.join();
        } catch (const boost::system::system_error& e) {
            if (e.code() != asio::error::operation_aborted) throw;
        }
    }
    s._update_wake = nullptr;
    try {
        // The slot may hold no updater, and then there is no download to cancel.
        if (updater::UpdateManager* updater = s.updater->get()) co_await updater->cancel_download();
    } catch (const std::exception&) {
        // The stop goes on whatever became of the download.
    }
    co_await s.downloads->shutdown();
    if (s.index) co_await s.index->cache_written();
    co_await s.comfy_mgr->stop();
    co_await s.comfy->stop();
    // Detached after the services have stopped, so errors logged during those stops still reach
    // the handler.
    remove_log_handler(kept.error_handler);
    // The engine client, the downloads and the engine manager were given this HTTP client by
    // reference or plain pointer, so the State lets go of it only after they have been stopped.
    s.http.reset();
    std::lock_guard lock(loop_mutex);
    server_loop.reset();
}

}  // namespace

ServerHooks lifespan_hooks() {
    // Both hooks share ownership of the record, but the coroutines take it by reference, so a hook
    // must not be destroyed while its coroutine runs.
    auto kept = std::make_shared<Kept>();
    return {[kept](State& s) { return startup(s, *kept); }, [kept](State& s) { return shutdown(s, *kept); }};
}

void _request_app_shutdown() {
    // Copied under the lock and used after it is released, so the signal and the timer are handled
    // without holding the mutex.
    std::optional<asio::any_io_executor> loop;
    {
        std::lock_guard lock(loop_mutex);
        if (server_loop && std::this_thread::get_id() == server_thread) loop = server_loop;
    }
    if (!loop) {
        _do_exit();
        return;
    }
    auto timer = std::make_shared<asio::steady_timer>(*loop, std::chrono::milliseconds(250));
    // The handler owns the timer; without that the timer would be destroyed on return and its wait
    // cancelled early. The error code is ignored, so even a cancelled wait leads to the exit.
    timer->async_wait([timer](const boost::system::error_code&) { _do_exit(); });
}

}  // namespace velmora::app
