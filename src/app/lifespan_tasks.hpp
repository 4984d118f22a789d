// What the start-up hands to the services and runs beside the server: the
// download token function, the drained-queue callback, the engine-crash and
// engine-connection callbacks, the first model scan and the backup pruning.
// Each reads the State when it is called, so later changes (a settings
// change, a refreshed embeddings list) apply without re-wiring.
#pragma once

#include "app/state.hpp"
#include "config/settings.hpp"
#include "core/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace velmora::app {

// The model hub's and the model site's host names; their subdomains count too.
inline constexpr std::string_view MODEL_HUB_HOST = "huggingface.co";
inline constexpr std::string_view MODEL_SITE_HOST = "civitai.com";

// The access token for a download URL: hf_token for the model hub,
// civitai_token for the model site (an empty token counts as none); none for
// any other host, whatever the URL's path or query holds.
std::optional<std::string> _token(const config::Settings& settings, const std::string& url);

// After a drained download queue: the workflow cache emptied, the engine's
// embeddings read again, the model index refreshed.
boost::asio::awaitable<void> _downloaded(State& s);

// The engine process ended by itself with a non-zero code: one "system"
// error entry in the activity feed; nothing restarts the engine.
boost::asio::awaitable<void> _on_engine_crash(State& s, int code, std::string tail);

// The engine client's "connection" events: online, the workflow cache
// emptied, the engine manager "running" / "Движок готов", the feed entry
// "Движок подключён" and an index refresh in a task of its own; offline, the
// feed entry "Потеряна связь с движком — автопоиск…". Others are ignored.
boost::asio::awaitable<void> _on_comfy_conn(State& s, const std::optional<std::string>& event,
                                            const Json& data);

// Timing of the background tasks; tests shorten it.
struct TaskTiming {
    int first_scan_tries = 120;
    std::chrono::milliseconds first_scan_pause{2000};
    std::chrono::milliseconds prune_pause{600000};
};

// Waits for the engine (at most `tries` checks, `pause` apart); once it is
// online, reads its embeddings (queuing the chosen defaults), refreshes the
// index and records "Проиндексировано моделей и LoRA: <count>". Once only.
boost::asio::awaitable<void> _first_scan(State& s, TaskTiming timing = {});

// Without end: removes the shared documents' expired backups in a worker
// thread, logs what it removed (or the failure), then pauses.
boost::asio::awaitable<void> _prune_backups(State& s, TaskTiming timing = {});

}  // namespace velmora::app
