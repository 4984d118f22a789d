// The system's one connection to the engine: one HTTP session through the
// process-wide HTTP client and one persistent WebSocket ("comfy-ws") opened
// under a single client id, whose events are fanned out to listeners.
//
// Start-up builds one client, sets the engine manager's token, adds every
// listener, then calls start(); the settings route calls set_base_url() when
// the engine address changes; shutdown awaits stop(). Loop-only: every member
// is called on the event loop, and stop() must have finished before the
// client is destroyed.
#pragma once

#include "comfy/client/comfy_error.hpp"
#include "core/json.hpp"
#include "net/async_sync.hpp"
#include "net/http_client.hpp"
#include "net/task.hpp"
#include "net/timing.hpp"
#include "net/url_codec.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora::net {
class WsClient;
}

namespace velmora::comfy {

// Timing of the socket. The defaults are the engine client's; tests shorten
// them.
struct ComfyClientOptions {
    // A ping goes out after this much silence while the socket is read...
    net::Duration heartbeat = std::chrono::seconds(10);
    // ...and the connection counts as lost when nothing answers within this.
    net::Duration pong_timeout = std::chrono::seconds(5);
    // Connecting the socket, handshake included.
    net::Duration connect_timeout = std::chrono::seconds(5);
    // Delay between attempts: starts here after every connection that was
    // up, grows by the factor after each attempt, never beyond the maximum.
    net::Duration backoff_initial = std::chrono::seconds(1);
    double backoff_factor = 1.35;
    net::Duration backoff_max = std::chrono::seconds(2);
};

class ComfyClient {
public:
    using ListenerId = std::uint64_t;

    // Opens nothing and starts nothing. `base_url` loses every trailing "/".
    ComfyClient(net::HttpClient& http, asio::any_io_executor loop, std::string base_url,
                std::optional<std::string> internal_token = std::nullopt, ComfyClientOptions options = {});
    ~ComfyClient();
    ComfyClient(const ComfyClient&) = delete;
    ComfyClient& operator=(const ComfyClient&) = delete;

    // --- state ----------------------------------------------------------
    // 32 lower-case hexadecimal digits; the only client id shown to the engine.
    const std::string& client_id() const { return client_id_; }
    const std::string& base_url() const { return _base_url; }
    // "ws" or "wss" (base URL beginning with "https"), "://", the base URL's
    // host part and path, "/ws?clientId=" and the client id.
    std::string ws_url() const;
    // True while the socket is connected.
    bool online() const { return online_; }
    // The engine's "/system_stats" answer, read at each connection.
    const Json& system() const { return system_; }
    // Whether the engine sends live previews, from the command line in that
    // answer ("system"."argv"): only when started with a --preview-method
    // other than "none" (it ignores what a prompt asks for); none when the
    // answer names no command line.
    std::optional<bool> previews() const;
    // Raised whenever the system record or the node catalogue is replaced or
    // emptied. The values come from one process-wide sequence, so no two
    // records of any client ever share a number: a cache keyed on them is
    // never fooled by a reused address or a new client.
    std::uint64_t system_revision() const { return system_revision_; }
    std::uint64_t object_info_revision() const { return object_info_revision_; }
    // The queue length of the engine's last "status" message.
    std::int64_t queue_remaining() const { return queue_remaining_; }

    // Stored for start(), whose session sends it as "X-Velmora-Internal" when
    // it is not empty and the engine address is a loopback one (the managed
    // engine listens on 127.0.0.1 only; the token goes to no other host); a
    // later call reaches nothing.
    void set_internal_token(std::optional<std::string> token) { _internal_token = std::move(token); }
    // Appends `fn`; a callback added twice is called twice per event.
    ListenerId add_listener(Listener fn);
    // Removes the listener `id` (a part that stops listening removes its own).
    void remove_listener(ListenerId id);

    // Opens the session and starts the socket task; returns at once, offline.
    void start();
    // Ends the socket task (reporting the engine offline first when it was
    // connected) and closes the session.
    asio::awaitable<void> stop();
    // Switches to another engine: empties both caches, ends the socket task
    // (reporting offline) and starts a new one on the new address.
    asio::awaitable<void> set_base_url(std::string url);

    // --- requests ---------------------------------------------------------
    // GET on the engine (30 s), the body parsed as JSON (empty body: null).
    // Any status but 200: ComfyError "GET <path> -> HTTP <code>". Before
    // start() or after stop(): std::logic_error, nothing sent.
    asio::awaitable<Json> get_json(std::string path, net::QueryParams params = {});
    // The same GET (120 s), the body's bytes unchanged.
    asio::awaitable<std::string> get_bytes(std::string path, net::QueryParams params = {});

    // --- running a prompt ---------------------------------------------------
    // Queues `prompt`, waits at most `timeout` for its verdict (net::TimeoutError
    // when it passes) and returns its history entry. A failed or interrupted
    // run and a lost socket raise ComfyError.
    asio::awaitable<JsonObject> run(Json prompt, net::Duration timeout = std::chrono::seconds(120));
    // The bytes of the first image of the first output that lists any, or
    // nullopt when none does.
    asio::awaitable<std::optional<std::string>> first_image(JsonObject hist);

    // --- queue and history ----------------------------------------------------
    // POST "/prompt" under client_id(); returns the engine's prompt id. A
    // rejection raises ComfyError with the engine's node_errors as details.
    asio::awaitable<std::string> queue_prompt(Json prompt, bool front = false, bool preview = false);
    asio::awaitable<void> interrupt(std::optional<std::string> prompt_id = std::nullopt);
    asio::awaitable<void> delete_from_queue(std::vector<std::string> prompt_ids);
    asio::awaitable<void> free_memory();
    // The ids running or pending in GET "/queue".
    asio::awaitable<std::set<std::string>> active_prompt_ids();
    // The prompt's history entry; an empty record when the engine has none.
    asio::awaitable<JsonObject> history(std::string prompt_id);
    asio::awaitable<std::string> view(std::string filename, std::string subfolder = "",
                                      std::string type_ = "output");

    // --- catalogue, folders, uploads, saved workflows -----------------------
    // The node catalogue, fetched once and shared until emptied (each time
    // the socket comes online, by set_base_url and by clear_object_info).
    // Its identity changes exactly when it is fetched again or emptied.
    asio::awaitable<std::shared_ptr<const Json>> object_info(bool refresh = false);
    void clear_object_info() { _set_object_info(nullptr); }
    // The engine's model folders; never fails: on any failure (or an empty
    // answer) the stored map or an empty one.
    asio::awaitable<std::shared_ptr<const JsonObject>> folder_paths(bool refresh = false);
    // Uploads an input image; returns the value for a LoadImage input.
    asio::awaitable<std::string> upload_image(std::string data, std::string filename,
                                              std::string subfolder = "velmora");
    // Records {"path", "modified", "size"} of the .json files saved in the
    // engine's workflow folder; none while the engine has no such folder.
    asio::awaitable<JsonArray> list_user_workflows();
    asio::awaitable<Json> read_user_workflow(std::string path);
    // The file names of one engine model folder; an empty list when the
    // engine refuses.
    asio::awaitable<Json> models(std::string folder);

    // Runs waiting for their verdict and listeners registered (for tests of
    // the clean-up).
    std::size_t waiting_runs() const { return _waiters.size(); }
    std::size_t listener_count() const { return _listeners.size(); }

private:
    struct Session {
        std::optional<std::string> token;
        bool closed = false;
    };
    // The session's headers for the current engine address.
    std::vector<std::pair<std::string, std::string>> _engine_headers() const;
    struct Verdict {
        std::string event;
        Json data;
    };
    struct Waiter;
    struct Heartbeat;

    void _set_system(Json system);
    void _set_object_info(std::shared_ptr<const Json> catalogue);

    std::string _url(std::string_view path) const;
    asio::awaitable<net::HttpResponse> _request(std::string method, std::string_view path,
                                                const net::QueryParams& params, net::HttpBody body,
                                                net::Duration limit);
    // GET; any status but 200 raises ComfyError, but a 404 when `missing_ok`.
    asio::awaitable<net::HttpResponse> _get(std::string_view path, const net::QueryParams& params,
                                            net::Duration limit, bool missing_ok = false);
    // get_json, with none for a 404: a thing the engine has none of yet.
    asio::awaitable<std::optional<Json>> _get_json_unless_missing(std::string path, net::QueryParams params);
    asio::awaitable<void> _post_json(std::string_view path, const Json& body, net::Duration limit);

    asio::awaitable<void> _ws_loop();
    asio::awaitable<void> _ws_connection(net::Duration& delay);
    asio::awaitable<void> _ws_read(net::WsClient& ws, Heartbeat& hb);
    asio::awaitable<void> _ws_heartbeat(net::WsClient& ws, Heartbeat& hb);
    asio::awaitable<void> _set_online(bool online);
    asio::awaitable<void> _on_text(std::string raw);
    asio::awaitable<void> _on_binary(std::string buf);
    asio::awaitable<void> _emit(std::optional<std::string> event, const Json& data);
    void _settle(const std::string& prompt_id, Verdict verdict);
    std::optional<Verdict> _take_early_verdict(const std::string& prompt_id);

    net::HttpClient& http_;
    asio::any_io_executor loop_;
    ComfyClientOptions options_;

    std::string client_id_;
    std::string _base_url;
    std::optional<std::string> _internal_token;
    std::optional<Session> _session;
    net::Task _ws_task;
    std::vector<std::pair<ListenerId, std::shared_ptr<const Listener>>> _listeners;
    ListenerId next_listener_id_ = 1;
    std::shared_ptr<const Json> _object_info;
    net::AsyncMutex _object_info_lock;
    std::shared_ptr<const JsonObject> _folder_paths;
    net::AsyncMutex _folder_paths_lock;
    bool online_ = false;
    Json system_ = JsonObject{};
    std::uint64_t system_revision_;
    std::uint64_t object_info_revision_;
    std::int64_t queue_remaining_ = 0;
    std::unordered_map<std::string, std::shared_ptr<Waiter>> _waiters;
    // How many times the event socket was found lost: a run whose prompt
    // was on its way meanwhile has no waiter yet to fail, so it compares.
    std::uint64_t socket_losses_ = 0;
    // Verdicts that arrived while no run waited for their prompt: a prompt
    // the engine finishes at once can end before queue_prompt has returned
    // its id. Bounded; the oldest go first.
    std::deque<std::pair<std::string, Verdict>> early_verdicts_;
};

}  // namespace velmora::comfy
