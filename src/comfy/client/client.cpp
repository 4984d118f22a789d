// The client's construction, its session and socket task life, and the two
// GET operations every read goes through.
#include "comfy/client/client.hpp"

#include "comfy/client/answers.hpp"
#include "comfy/client/waiter.hpp"
#include "core/ids.hpp"
#include "core/py.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>

#include <atomic>
#include <cassert>
#include <stdexcept>

namespace velmora::comfy {

namespace {

constexpr auto JSON_READ_LIMIT = std::chrono::seconds(30);
constexpr auto BYTES_READ_LIMIT = std::chrono::seconds(120);

std::string without_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// Whether `url` names this machine: localhost, 127.0.0.0/8 or ::1.
bool is_loopback_url(const std::string& url) {
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return false;
    const std::string host = parsed->host();
    if (host == "localhost" || host == "[::1]") return true;
    boost::system::error_code ec;
    // Only a literal address can pass here; no name is looked up. A host such as
    // "127.0.0.1.example.com" fails to parse as an address and so does not count as loopback.
    const auto address = boost::asio::ip::make_address(parsed->host_address(), ec);
    return !ec && address.is_loopback();
}

// One sequence for every client of the process (see system_revision()).
std::uint64_t next_revision() {
    static std::atomic<std::uint64_t> last{0};
    // The first number handed out is 1, and the atomic increment keeps the numbers distinct even
    // across threads.
    return ++last;
}

}  // namespace

// Both revisions are drawn here already, so two new clients differ in them although their records
// are still equally empty.
ComfyClient::ComfyClient(net::HttpClient& http, asio::any_io_executor loop, std::string base_url,
                         std::optional<std::string> internal_token, ComfyClientOptions options)
    : http_(http),
      loop_(std::move(loop)),
      options_(options),
      client_id_(random_hex(32)),
      _base_url(without_trailing_slashes(std::move(base_url))),
      _internal_token(std::move(internal_token)),
      system_revision_(next_revision()),
      object_info_revision_(next_revision()) {}

// The record and its revision have to change together: a cache keyed on the revision would
// otherwise keep serving results of the old record.
void ComfyClient::_set_system(Json system) {
    system_ = std::move(system);
    system_revision_ = next_revision();
}

std::optional<bool> ComfyClient::previews() const {
    const JsonObject* stats = system_.if_object();
    const JsonObject* sys = stats ? get_object(*stats, "system") : nullptr;
    const JsonArray* argv = sys ? get_array(*sys, "argv") : nullptr;
    if (!argv) return std::nullopt;
    constexpr std::string_view FLAG = "--preview-method";
    std::string method = "none";  // the engine's default
    // The loop runs to the end, so the last setting wins. The arguments "--preview-method", "auto"
    // give true, "--preview-method=none" gives false, and so does a command line without the flag.
    // A flag in last place has no value and changes nothing.
    for (std::size_t i = 0; i < argv->size(); ++i) {
        const Json& arg = (*argv)[i];
        if (!arg.is_string()) continue;
        const std::string_view a = arg.get_string();
        if (a == FLAG && i + 1 < argv->size() && (*argv)[i + 1].is_string())
            method = (*argv)[i + 1].get_string();
        else if (a.size() > FLAG.size() && a.starts_with(FLAG) && a[FLAG.size()] == '=')
            method = a.substr(FLAG.size() + 1);
    }
    return method != "none";
}

// A null `catalogue` empties the cache, and the revision rises even if it was empty already.
// Callers still holding the previous catalogue keep it alive through their own pointer.
void ComfyClient::_set_object_info(std::shared_ptr<const Json> catalogue) {
    _object_info = std::move(catalogue);
    object_info_revision_ = next_revision();
}

ComfyClient::~ComfyClient() {
    // The socket task refers to the client: stop() must have ended it.
    assert(!_ws_task.valid() || _ws_task.done());
}

std::string ComfyClient::ws_url() const {
    const std::string_view base = _base_url;
    const std::string scheme = base.starts_with("https") ? "wss" : "ws";
    const auto sep = base.find("://");
    const std::string_view host = sep == std::string_view::npos ? base : base.substr(sep + 3);
    return scheme + "://" + std::string(host) + "/ws?clientId=" + client_id_;
}

ComfyClient::ListenerId ComfyClient::add_listener(Listener fn) {
    // Ids count up and are not reused after a removal, so an old id cannot remove a later
    // listener; removing an unknown id does nothing.
    const ListenerId id = next_listener_id_++;
    _listeners.emplace_back(id, std::make_shared<const Listener>(std::move(fn)));
    return id;
}

void ComfyClient::remove_listener(ListenerId id) {
    std::erase_if(_listeners, [id](const auto& entry) { return entry.first == id; });
}

void ComfyClient::start() {
    Session session;
    if (_internal_token && !_internal_token->empty()) session.token = *_internal_token;
    // The session has to exist before the socket task is spawned, because _request() throws
    // without one.
    _session = std::move(session);
    _ws_task = net::Task::spawn(loop_, _ws_loop(), "comfy-ws");
}

namespace {

// Cancels `task` and waits for its end, swallowing whatever ended it.
asio::awaitable<void> end_task(net::Task& task) {
    // Before start() there is no task to join, which lets stop() and set_base_url() be called that
    // early.
    if (!task.valid()) co_return;
    task.cancel();
    try {
        co_await task.join();
    } catch (...) {
    }
}

}  // namespace

asio::awaitable<void> ComfyClient::stop() {
    // The task ends while the session is still open; only afterwards does the closed flag make
    // _request() refuse new requests.
    co_await end_task(_ws_task);
    if (_session) _session->closed = true;
}

asio::awaitable<void> ComfyClient::set_base_url(std::string url) {
    // The address and both caches change before the first suspension, so code that runs while the
    // old task is ending already sees the new engine's address and none of the old engine's data.
    // The new task is spawned only after the old one has ended. A stopped client takes the new
    // address but gets no task.
    _base_url = without_trailing_slashes(std::move(url));
    _set_object_info(nullptr);
    _folder_paths.reset();
    co_await end_task(_ws_task);
    // Before start() there is no session yet: start() begins the task then.
    if (_session && !_session->closed) _ws_task = net::Task::spawn(loop_, _ws_loop(), "comfy-ws");
}

std::vector<std::pair<std::string, std::string>> ComfyClient::_engine_headers() const {
    std::vector<std::pair<std::string, std::string>> headers;
    // Tested anew for each request rather than once at start(), since set_base_url() can move a
    // running session from a loopback address to another host; the token is then left out from the
    // next request on.
    if (_session && _session->token && is_loopback_url(_base_url))
        headers.emplace_back("X-Velmora-Internal", *_session->token);
    return headers;
}

std::string ComfyClient::_url(std::string_view path) const {
    return _base_url + std::string(path);
}

// Not a coroutine: the request is built and checked at the call, and only
// the HTTP client's own operation is awaited.
asio::awaitable<net::HttpResponse> ComfyClient::_request(std::string method, std::string_view path,
                                                         const net::QueryParams& params, net::HttpBody body,
                                                         net::Duration limit) {
    // These checks throw at the call itself, not when the result is awaited. `path` and `params`
    // are likewise used up before the function returns, so they need not outlive the call.
    if (!_session) throw std::logic_error("ComfyClient.start() has not been called");
    if (_session->closed) throw std::logic_error("ComfyClient is stopped");
    net::HttpRequest request;
    request.method = std::move(method);
    request.url = _url(path);
    // Names and values are both encoded: {"dir", "workflows"} and {"recurse", "true"} append
    // "?dir=workflows&recurse=true". The "?" is added here, so `path` should not carry a query of
    // its own.
    if (!params.empty()) {
        request.url += '?';
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (i) request.url += '&';
            request.url +=
                detail::quote_segment(params[i].first) + "=" + detail::quote_segment(params[i].second);
        }
    }
    request.headers = _engine_headers();
    request.body = std::move(body);
    // The engine runs on this machine or the LAN: no proxy, whatever the
    // environment says.
    request.no_proxy = true;
    request.total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
    return http_.request(std::move(request));
}

asio::awaitable<net::HttpResponse> ComfyClient::_get(std::string_view path, const net::QueryParams& params,
                                                     net::Duration limit, bool missing_ok) {
    // `path` is a view that is read again after this suspension for the error text, so the
    // caller's string has to live until the GET is done; the callers here hold it in their own
    // coroutine frames.
    auto answer = co_await _request("GET", path, params, {}, limit);
    if (answer.status != 200 && !(missing_ok && answer.status == 404))
        throw ComfyError("GET " + std::string(path) + " -> HTTP " + std::to_string(answer.status));
    co_return answer;
}

asio::awaitable<std::optional<Json>> ComfyClient::_get_json_unless_missing(std::string path,
                                                                           net::QueryParams params) {
    const auto answer = co_await _get(path, params, JSON_READ_LIMIT, true);
    // Decided before parsing, so the body of a 404 need not be JSON. No value means 404, whereas a
    // blank body with status 200 gives a JSON null.
    if (answer.status == 404) co_return std::nullopt;
    co_return co_await detail::parse_answer(answer);
}

// `path` and `params` are taken by value because a coroutine's frame keeps its own copies;
// references to a caller's temporaries could dangle once it suspends.
asio::awaitable<Json> ComfyClient::get_json(std::string path, net::QueryParams params) {
    const auto answer = co_await _get(path, params, JSON_READ_LIMIT);
    co_return co_await detail::parse_answer(answer);
}

asio::awaitable<std::string> ComfyClient::get_bytes(std::string path, net::QueryParams params) {
    auto answer = co_await _get(path, params, BYTES_READ_LIMIT);
    // The explicit move avoids copying a possibly large body: a member of a local is not moved
    // implicitly on return.
    co_return std::move(answer.body);
}

asio::awaitable<void> ComfyClient::_post_json(std::string_view path, const Json& body, net::Duration limit) {
    // `body` is turned into text before the request is awaited. The answer's status is not looked
    // at, so a return means that the engine answered, not that it accepted the request.
    net::HttpBody payload = net::BytesBody{dumps(body), "application/json"};
    co_await _request("POST", path, {}, std::move(payload), limit);
}

}  // namespace velmora::comfy
