// The stand-in's life (listening, stopping, restarting), its sockets and the
// scripting and inspection calls.
#include "support/engine_standin/standin_impl.hpp"

#include "core/ids.hpp"
#include "core/py.hpp"
#include "net/http_error.hpp"

#include <algorithm>

namespace velmora::standin {

namespace {

// Bounds each close in drop_sockets(). The closes run one after another, so several sockets that
// don't respond add up their waits.
constexpr auto CLOSE_WAIT = std::chrono::seconds(1);
constexpr std::string_view TOKEN_HEADER = "X-Velmora-Internal";

// Gives {"exec_info": {"queue_remaining": 2}} for a count of 2. Both the greeting and
// broadcast_status() place it under "status".
Json status_record(std::int64_t queue_remaining) {
    JsonObject exec_info;
    exec_info["queue_remaining"] = queue_remaining;
    JsonObject status;
    status["exec_info"] = std::move(exec_info);
    return status;
}

Json feature_flags_answer() {
    JsonObject flags;
    flags["supports_preview_metadata"] = true;
    JsonObject answer;
    answer["type"] = "feature_flags";
    answer["data"] = std::move(flags);
    return answer;
}

}  // namespace

EngineStandin::Impl::Impl(asio::any_io_executor loop, std::optional<std::string> token, Script script)
    : loop(std::move(loop)), token(std::move(token)), script(std::move(script)) {}

// Builds a fresh copy on each call, so changes made through script() show up next time and the
// additions never reach the script itself. On equal names the later source wins: the GGUF nodes
// replace the others.
JsonObject EngineStandin::Impl::catalogue() const {
    JsonObject out = script.catalogue;
    if (script.velmora_nodes)
        for (auto& [name, cls] : velmora_node_catalogue(script.models)) out[name] = std::move(cls);
    if (script.gguf_nodes)
        for (auto& [name, cls] : gguf_node_catalogue(script.models)) out[name] = std::move(cls);
    // LoadImage offers the uploaded input files, as the engine lists its input folder.
    if (Json* load = out.if_contains("LoadImage")) {
        // This local hides the member of the same name, hence this->files below.
        JsonArray files;
        for (auto& name : this->files.names("input")) files.emplace_back(name);
        // Only the first element of "image" is replaced, so [["old.png"], {...}] becomes
        // [["a.png"], {...}] with its options kept. A missing or differently shaped level leaves
        // the entry as scripted, and no uploads give an empty choice list.
        Json* spec = load->as_object().if_contains("input");
        if (spec && spec->is_object())
            if (Json* required = spec->as_object().if_contains("required"); required && required->is_object())
                if (Json* image = required->as_object().if_contains("image");
                    image && image->is_array() && !image->as_array().empty())
                    image->as_array()[0] = std::move(files);
    }
    return out;
}

void EngineStandin::Impl::enqueue(QueuedPrompt prompt) {
    // Keeps pending sorted by ascending number, which the binary search relies on. Equal numbers
    // stay in arrival order: a new 3 goes behind the last 3 in 1, 3, 3, while -1 goes to the
    // front.
    const auto at = std::upper_bound(pending.begin(), pending.end(), prompt.number,
                                     [](std::int64_t n, const QueuedPrompt& p) { return n < p.number; });
    pending.insert(at, std::move(prompt));
    work.set();
}

asio::awaitable<void> EngineStandin::Impl::serve_socket(std::shared_ptr<net::WebSocket> ws) {
    const auto sent_token = ws->request().header(TOKEN_HEADER);
    const auto query_id = ws->request().query("clientId");
    const std::string client_id = query_id && !query_id->empty() ? *query_id : random_hex(32);
    // Recorded before the token check, so refused handshakes appear in sockets_opened() too.
    sockets_opened.push_back(SocketOpen{client_id, sent_token});
    // With a token set, a missing header compares unequal and is refused as well. This has to
    // happen before accept(), while the handshake can still be answered as plain HTTP.
    if (token && sent_token != token) throw net::HttpError(FORBIDDEN);

    co_await ws->accept();
    auto conn = std::make_shared<Connection>();
    conn->ws = ws;
    conn->client_id = client_id;
    // Fixed when the socket opens; a later mute_sockets() call does not change it.
    conn->muted = mute_new_sockets;
    connections.push_back(conn);

    JsonObject status;
    status["status"] = status_record(queue_remaining());
    status["sid"] = client_id;
    JsonObject hello;
    hello["type"] = "status";
    hello["data"] = std::move(status);
    try {
        co_await ws->send_json(hello);
        if (conn->muted) {
            // Nothing is read here, so only stop() or drop_sockets(), which set ended, let this
            // coroutine go on and remove the connection.
            co_await conn->ended.wait();
        } else {
            while (auto message = co_await ws->receive()) {
                if (message->binary) continue;
                Json parsed;
                try {
                    parsed = parse(message->data);
                } catch (const JsonError&) {
                    continue;
                }
                const JsonObject* obj = parsed.if_object();
                if (!obj || get_str(*obj, "type") != "feature_flags") continue;
                // Without a "data" object the earlier preview setting stays, but the client still
                // gets its answer.
                if (const JsonObject* flags = get_object(*obj, "data"))
                    conn->preview_metadata = get_bool(*flags, "supports_preview_metadata");
                co_await ws->send_json(feature_flags_answer());
            }
        }
    } catch (const boost::system::system_error&) {
        // The socket went away while the stand-in wrote to it.
    }
    std::erase(connections, conn);
}

// An empty client_id addresses every connection. The id is held by reference across the awaits, so
// the caller's string must live until the send completes.
asio::awaitable<void> EngineStandin::Impl::send_raw(const std::string& client_id, std::string data,
                                                    bool binary) {
    // Each send can suspend, and serve_socket() may then add or erase connections. The copy keeps
    // the iteration valid and the Connection objects alive.
    const auto targets = connections;
    for (const auto& conn : targets) {
        if (!client_id.empty() && conn->client_id != client_id) continue;
        // Checked per target because a socket can close while an earlier one is being written to.
        if (!conn->ws->is_open()) continue;
        try {
            if (binary)
                co_await conn->ws->send_binary(data);
            else
                co_await conn->ws->send_text(data);
        } catch (const std::exception&) {
            // A socket that went away misses the message, as with the engine.
        }
    }
}

asio::awaitable<void> EngineStandin::Impl::send_event(const std::string& client_id, std::string_view type,
                                                      Json data) {
    JsonObject message;
    message["type"] = type;
    message["data"] = std::move(data);
    co_await send_raw(client_id, dumps(message), false);
}

asio::awaitable<void> EngineStandin::Impl::broadcast_status() {
    JsonObject data;
    data["status"] = status_record(queue_remaining());
    co_await send_event("", "status", std::move(data));
}

// --- EngineStandin ----------------------------------------------------------

EngineStandin::EngineStandin(asio::any_io_executor loop, std::optional<std::string> token, Script script)
    : impl_(std::make_shared<Impl>(std::move(loop), std::move(token), std::move(script))) {
    // Routes are registered once; every start() passes this same router to a new server, so they
    // outlast stop() and restart().
    register_routes(*impl_);
    for (auto& [method, path, answer] : impl_->script.answers) set_answer(method, path, answer);
}

EngineStandin::~EngineStandin() = default;

void EngineStandin::start(std::uint16_t port, const std::string& host) {
    auto& im = *impl_;
    // A non-null server means running; stop() resets it.
    if (im.server) throw std::logic_error("the stand-in engine is running already");
    net::ServerOptions options;
    options.shutdown_grace = std::chrono::seconds(1);
    im.server = std::make_unique<net::Server>(im.loop, im.router, options);
    im.host = host;
    // Port 0 falls back to the port remembered from the last start. If the first start got 40123,
    // start() after stop() listens on 40123 again.
    im.server->listen(host, port ? port : im.port);
    im.port = im.server->port();
    im.runner = net::Task::spawn(im.loop, im.run_prompts(), "standin-runner");
}

asio::awaitable<void> EngineStandin::stop() {
    auto& im = *impl_;
    // Makes a repeated stop() harmless.
    if (!im.server) co_return;
    // Wakes the muted sockets' coroutines, which wait on ended instead of reading.
    for (const auto& conn : im.connections) conn->ended.set();
    // The runner is cancelled and joined before the server goes; whatever the join throws,
    // cancellation included, is dropped.
    im.runner.cancel();
    try {
        co_await im.runner.join();
    } catch (...) {
    }
    co_await im.server->stop();
    im.server.reset();
}

asio::awaitable<void> EngineStandin::restart() {
    auto& im = *impl_;
    // Once this returns the runner has ended, so the queue state below can be cleared without it
    // working on the same prompts.
    co_await stop();
    // Whoever waits for a forgotten prompt is let go.
    for (auto& p : im.pending) p.finished->set();
    if (im.running) im.running->finished->set();
    im.pending.clear();
    im.running.reset();
    // Recorded calls, prompts, uploads and canned answers are kept across a restart.
    im.history = JsonObject{};
    im.interrupt_requested = false;
    start(im.port, im.host);
}

std::uint16_t EngineStandin::port() const {
    return impl_->port;
}
std::string EngineStandin::url() const {
    return "http://" + impl_->host + ":" + std::to_string(impl_->port);
}
Script& EngineStandin::script() {
    return impl_->script;
}

// A second answer for the same method and path replaces the first, including one that came from
// the script.
void EngineStandin::set_answer(std::string method, std::string path, CannedAnswer answer) {
    impl_->canned[{std::move(method), std::move(path)}] = std::move(answer);
}
void EngineStandin::clear_answers() {
    impl_->canned.clear();
}

void EngineStandin::hold_execution() {
    impl_->execution_held = true;
}
void EngineStandin::release_execution() {
    // The flag falls before the event is set, so a woken waiter finds execution released.
    impl_->execution_held = false;
    impl_->resume.set();
}
void EngineStandin::hold_prompt_answers() {
    impl_->answers_held = true;
    // An earlier release leaves the event set; without clearing it, new waits would pass straight
    // through.
    impl_->answers_released.clear();
}
void EngineStandin::release_prompt_answers() {
    impl_->answers_held = false;
    impl_->answers_released.set();
}
void EngineStandin::mute_sockets(bool muted) {
    impl_->mute_new_sockets = muted;
}

asio::awaitable<void> EngineStandin::drop_sockets() {
    const auto conns = impl_->connections;
    for (const auto& conn : conns) {
        conn->ended.set();
        // A muted socket is released by ended alone, with no closing handshake awaited.
        if (conn->muted || !conn->ws->is_open()) continue;
        try {
            co_await net::with_timeout(conn->ws->close(1001), CLOSE_WAIT);
        } catch (const std::exception&) {
        }
    }
}

asio::awaitable<void> EngineStandin::send_text(std::string text) {
    co_await impl_->send_raw("", std::move(text), false);
}
asio::awaitable<void> EngineStandin::send_binary(std::string bytes) {
    co_await impl_->send_raw("", std::move(bytes), true);
}

// Refers to the live list, which grows with later requests, so don't keep references to its
// elements across an await.
const std::vector<Call>& EngineStandin::calls() const {
    return impl_->calls;
}
std::size_t EngineStandin::count_calls(std::string_view method, std::string_view path) const {
    // The query is cut off before comparing: "/view?filename=a.png" counts for "/view". Without a
    // '?', find() gives npos and the whole target is compared.
    return std::size_t(std::count_if(impl_->calls.begin(), impl_->calls.end(), [&](const Call& c) {
        return c.method == method && std::string_view(c.target).substr(0, c.target.find('?')) == path;
    }));
}
const std::vector<Json>& EngineStandin::prompts() const {
    return impl_->prompts;
}
const std::vector<Upload>& EngineStandin::uploads() const {
    return impl_->uploads;
}
const std::vector<SocketOpen>& EngineStandin::sockets_opened() const {
    return impl_->sockets_opened;
}
// A dropped socket counts until its serve_socket() has run to the end.
std::size_t EngineStandin::open_sockets() const {
    return impl_->connections.size();
}

std::optional<std::string> EngineStandin::file(const std::string& type, const std::string& subfolder,
                                               const std::string& filename) const {
    const std::string* data = impl_->files.get(type, subfolder, filename);
    // Returns a copy; an unknown file gives nullopt, whereas a stored empty file gives an empty
    // string.
    return data ? std::optional<std::string>(*data) : std::nullopt;
}

}  // namespace velmora::standin
