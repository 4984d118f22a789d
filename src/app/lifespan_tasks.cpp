/*
 * Holds the callbacks and background tasks that start-up wires to the services: the token lookup
 * for downloads, the reactions to a finished download, an engine crash and a connection change,
 * the first scan and the pruning of backups. They work on the State's services, so those must
 * outlive every run. The first scan and the connection handler both refresh the model index,
 * whichever way the engine comes online.
 */
#include "app/lifespan_tasks.hpp"

#include "app/route_deps.hpp"
#include "comfy/client/client.hpp"
#include "comfy_manager/comfy_manager.hpp"
#include "core/log.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "launcher/telemetry.hpp"
#include "model_index/model_index.hpp"
#include "net/task.hpp"
#include "net/tasks.hpp"
#include "shared/shared.hpp"
#include "workflows/registry/registry.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>

namespace velmora::app {
namespace {

const Logger log = get_logger("velmora");

// The character before the suffix must be a dot: for the domain "hub", "cdn.hub" matches because
// position 7 - 3 - 1 = 3 holds the dot, while "myhub" does not. The size test comes first so that
// this position cannot underflow.
bool is_host_or_subdomain(std::string_view host, std::string_view domain) {
    return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                              host[host.size() - domain.size() - 1] == '.');
}

std::optional<std::string> non_empty(const std::string& token) {
    return token.empty() ? std::nullopt : std::optional<std::string>(token);
}

}  // namespace

// Chooses by host alone. A URL that cannot be parsed, another host or an empty saved token gives
// none.
std::optional<std::string> _token(const config::Settings& settings, const std::string& url) {
    const auto parsed = boost::urls::parse_uri_reference(url);
    if (!parsed) return std::nullopt;
    std::string host = parsed->host();
    // Host names ignore letter case but the comparison does not, so ASCII capitals are lowered
    // first.
    for (auto& c : host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (is_host_or_subdomain(host, MODEL_HUB_HOST)) return non_empty(settings.hf_token);
    if (is_host_or_subdomain(host, MODEL_SITE_HOST)) return non_empty(settings.civitai_token);
    return std::nullopt;
}

boost::asio::awaitable<void> _downloaded(State& s) {
    // Dropped before the first suspension, so nothing that runs during the refreshes is served the
    // old cache.
    s.workflows->invalidate();
    co_await catalog::_refresh_embeddings(catalog_routes_deps(s));
    co_await s.index->refresh();
}

boost::asio::awaitable<void> _on_engine_crash(State& s, int code, std::string tail) {
    const std::string code_text = std::to_string(code);
    const std::string stripped = py_strip(tail);
    // The last line of the output becomes the message. Stripping first keeps a final line break
    // from yielding an empty one, and with a single line rfind returns npos, which plus 1 wraps to
    // 0 and takes it whole.
    const std::string message = stripped.empty() ? "Процесс завершился с кодом " + code_text
                                                 : stripped.substr(stripped.rfind('\n') + 1);
    s.telemetry->record_error("system", "Аварийная остановка ядра генерации (код " + code_text + ")", message,
                              tail, "ПК");
    co_return;
}

boost::asio::awaitable<void> _on_comfy_conn(State& s, const std::optional<std::string>& event,
                                            const Json& data) {
    if (event != "connection") co_return;
    // Data that is no object or lacks the key counts as offline.
    const Json* online = data.is_object() ? data.get_object().if_contains("online") : nullptr;
    if (!online || !truthy(*online)) {
        s.telemetry->record_event("startup", "Потеряна связь с движком — автопоиск…");
        co_return;
    }
    s.workflows->invalidate();
    co_await s.comfy_mgr->_set_state(comfy_manager::EngineState::running, "Движок готов");
    s.telemetry->record_event("startup", "Движок подключён");
    // Spawned so that the listener returns without waiting for the index.
    net::Task::spawn(co_await asio::this_coro::executor, s.index->refresh(), "index-refresh");
}

boost::asio::awaitable<void> _first_scan(State& s, TaskTiming timing) {
    // When the tries run out, the task ends without a record; a later connection event still
    // refreshes the index.
    for (int i = 0; i < timing.first_scan_tries; ++i) {
        if (s.comfy->online()) {
            co_await catalog::_refresh_embeddings(catalog_routes_deps(s), true);
            co_await s.index->refresh();
            s.telemetry->record_event(
                "models", "Проиндексировано моделей и LoRA: " + std::to_string(s.index->items.size()));
            co_return;
        }
        co_await net::sleep_for(timing.first_scan_pause);
    }
}

boost::asio::awaitable<void> _prune_backups(State& s, TaskTiming timing) {
    for (;;) {
        try {
            shared::Shared& store = *s.shared;
            const int removed = co_await net::run_blocking([&store] { return store.prune_backups(); });
            if (removed > 0)
                log.info("Резервные копии старше двух часов удалены: " + std::to_string(removed));
        } catch (const std::exception& e) {
            // Cancellation has to pass through, or this endless loop would log it and carry on.
            // Other failures are logged and tried again after the pause.
            if (net::is_cancellation(std::current_exception())) throw;
            log.error(std::string("Не удалось почистить резервные копии\n") + e.what());
        }
        co_await net::sleep_for(timing.prune_pause);
    }
}

}  // namespace velmora::app
