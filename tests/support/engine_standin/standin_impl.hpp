// Internal: the state behind EngineStandin, shared by its routes, its
// sockets and its prompt runner. Everything lives on the loop.
#pragma once

#include "net/refusal.hpp"

#include "support/engine_standin/engine_standin.hpp"
#include "support/engine_standin/file_store.hpp"

#include "net/async_sync.hpp"
#include "net/router.hpp"
#include "net/server.hpp"
#include "net/task.hpp"
#include "net/websocket.hpp"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::standin {

// The engine's refusals as the stand-in answers them.
VELMORA_REFUSAL(BAD_REQUEST, 400, "<what the request lacks>");
VELMORA_REFUSAL(FORBIDDEN, 403, "Forbidden");
VELMORA_REFUSAL(ENGINE_NOT_FOUND, 404, "Not Found");

struct QueuedPrompt {
    std::int64_t number = 0;
    std::string id;
    Json prompt;
    Json extra_data;
    JsonArray outputs;  // ids of the output nodes
    std::string client_id;
    std::shared_ptr<net::AsyncEvent> finished = std::make_shared<net::AsyncEvent>();
};

struct Connection {
    std::shared_ptr<net::WebSocket> ws;
    std::string client_id;
    bool preview_metadata = false;
    bool muted = false;
    net::AsyncEvent ended;
};

struct EngineStandin::Impl {
    Impl(asio::any_io_executor loop, std::optional<std::string> token, Script script);

    asio::any_io_executor loop;
    std::optional<std::string> token;
    Script script;
    net::Router router;
    std::unique_ptr<net::Server> server;
    std::uint16_t port = 0;
    std::string host = "127.0.0.1";

    // Scripting.
    std::map<std::pair<std::string, std::string>, CannedAnswer> canned;
    bool execution_held = false;
    net::AsyncEvent resume;  // set on release and on interruption
    bool answers_held = false;
    net::AsyncEvent answers_released;
    bool mute_new_sockets = false;

    // The engine's own state.
    std::int64_t next_number = 0;
    std::deque<QueuedPrompt> pending;  // ordered by number
    std::optional<QueuedPrompt> running;
    bool interrupt_requested = false;
    JsonObject history;
    FileStore files;
    net::AsyncEvent work;  // set when a prompt is queued
    net::Task runner;
    std::vector<std::shared_ptr<Connection>> connections;

    // Inspection.
    std::vector<Call> calls;
    std::vector<Json> prompts;
    std::vector<Upload> uploads;
    std::vector<SocketOpen> sockets_opened;

    // The catalogue as /object_info answers it.
    JsonObject catalogue() const;
    std::int64_t queue_remaining() const { return std::int64_t(pending.size()) + (running ? 1 : 0); }
    void enqueue(QueuedPrompt prompt);

    asio::awaitable<void> serve_socket(std::shared_ptr<net::WebSocket> ws);
    // One message to the sockets of `client_id` (every socket when empty).
    asio::awaitable<void> send_event(const std::string& client_id, std::string_view type, Json data);
    asio::awaitable<void> send_raw(const std::string& client_id, std::string data, bool binary);
    asio::awaitable<void> broadcast_status();

    asio::awaitable<void> run_prompts();
    asio::awaitable<void> execute(QueuedPrompt& prompt);
    // Waits while execution is held; false once an interruption asks the
    // running prompt to end.
    asio::awaitable<bool> may_continue();
};

void register_routes(EngineStandin::Impl& impl);

}  // namespace velmora::standin
