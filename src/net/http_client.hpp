// The process-wide asynchronous HTTP client. One libcurl multi handle runs on
// a thread of its own; a coroutine on the event loop submits a request and
// awaits its completion, which is posted back to the loop. Body and header
// callbacks run on that thread, so a download writes its file there and only
// its progress reaches the loop. Connection reuse, TLS and proxies are curl's.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmora::net {

namespace asio = boost::asio;

// Header fields in arrival order; names compare case-insensitively.
class HttpHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    void add(std::string name, std::string value);
    // The last value of `name`, if any.
    std::optional<std::string> get(std::string_view name) const;
    std::vector<std::string> get_all(std::string_view name) const;
    bool contains(std::string_view name) const { return get(name).has_value(); }
    // Continues the last field's value (a folded header line).
    void append_to_last(std::string_view more);
    const std::vector<Field>& fields() const { return fields_; }

private:
    std::vector<Field> fields_;
};

// Throws std::invalid_argument when a header name is empty or not a token, or
// a value holds a line break or NUL (either would let a value forge headers).
void check_header_field(std::string_view name, std::string_view value);

struct BytesBody {
    std::string data;
    std::string content_type;  // empty: no Content-Type header
};

struct FormField {
    std::string name;
    std::string value;
};

struct FormFile {
    std::string name;
    std::string filename;
    std::string content_type;                                  // empty: curl's default
    std::variant<std::string, std::filesystem::path> content;  // bytes, or a file read on the curl thread
};

struct MultipartBody {
    std::vector<std::variant<FormField, FormFile>> parts;
};

using HttpBody = std::variant<std::monostate, BytesBody, MultipartBody>;

// "Range: bytes=first-last"; no `last` asks for the rest of the resource.
struct ByteRange {
    std::uint64_t first = 0;
    std::optional<std::uint64_t> last;
};

struct HttpRequest {
    std::string method = "GET";  // "HEAD" asks for no body
    std::string url;             // http:// or https:// only
    // Sent to the origin (scheme, host, port) of `url` and to redirects within
    // that origin; dropped as soon as a redirect leaves it.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string user_agent;  // sent on every hop; empty sends none
    HttpBody body;
    std::optional<ByteRange> range;  // sent on every hop
    bool follow_redirects = false;
    int max_redirects = 10;  // a redirect answer beyond this many fails with too_many_redirects
    bool no_proxy = false;   // true: never use a proxy, whatever the environment says
    // Offers every content coding curl can undo (Accept-Encoding) and undoes
    // the answer's Content-Encoding: the body and its chunks are the decoded
    // bytes.
    bool decode_content = false;
    // curl's "connect to" entries, "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT"
    // (an empty HOST or PORT matches any): connect there instead of resolving
    // the URL's host, e.g. to an address the caller has already checked. The
    // URL's host still names the server (Host header, TLS name), and a
    // connection is reused only by requests with the same entries.
    std::vector<std::string> connect_to;
    std::optional<std::chrono::milliseconds> connect_timeout;  // none: curl's default (300 s)
    std::optional<std::chrono::milliseconds> total_timeout;    // none: no limit; spans all redirects
    // Fails the transfer (kind timeout) when the data stops: curl's low-speed
    // limit of 1 byte a second held for this long. curl averages the rate
    // over its last few seconds, so a stall after fast data is noticed up to
    // about 6 s later than this.
    std::optional<std::chrono::seconds> stall_timeout;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    std::string url;   // the address the answer came from, after redirects
    std::string body;  // empty for a streamed answer
};

class HttpClientError : public std::runtime_error {
public:
    enum class Kind { connect, timeout, cancelled, too_many_redirects, protocol, other };
    HttpClientError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

enum class FileMode { truncate, append };

// Bytes of this answer's body received so far. Runs on the event loop.
using ProgressFn = std::function<void(std::uint64_t received)>;
// One piece of the body. Runs on the client's thread: it must not touch loop
// state. An exception it throws ends the transfer and reaches the awaiting
// coroutine unchanged.
using ChunkFn = std::function<void(std::string_view chunk)>;

namespace detail {
struct Transfer;
class CurlWorker;
}  // namespace detail

// An answer whose status and headers have arrived and whose body has not been
// read. Read the body exactly once with one of the read_* calls; dropping the
// stream unread cancels the transfer. Cancelling an awaiting coroutine
// cancels the transfer too (HttpClientError, kind cancelled).
class HttpStream {
public:
    HttpStream(HttpStream&&) noexcept;
    HttpStream& operator=(HttpStream&&) noexcept;
    ~HttpStream();

    const HttpResponse& head() const;  // status, headers, url; body empty
    int status() const { return head().status; }
    const HttpHeaders& headers() const { return head().headers; }

    // The body in memory (bounded by HttpClient::MAX_BODY_BYTES).
    asio::awaitable<std::string> read_all();
    // Writes the body to `path` on the client's thread (append: after what the
    // file holds, for a resumed download); returns the bytes written.
    asio::awaitable<std::uint64_t> read_to_file(std::filesystem::path path, FileMode mode,
                                                ProgressFn on_progress = {});
    // Hands each piece of the body to `on_chunk` on the client's thread;
    // `on_progress` (optional) gets the running count on the loop. Returns
    // the bytes received.
    asio::awaitable<std::uint64_t> read_chunks(ChunkFn on_chunk, ProgressFn on_progress = {});

private:
    friend class HttpClient;
    explicit HttpStream(std::shared_ptr<detail::Transfer> transfer);
    std::shared_ptr<detail::Transfer> transfer_;
};

class HttpClient {
public:
    // Largest body that request() and read_all() keep in memory.
    static constexpr std::uint64_t MAX_BODY_BYTES = 256ull << 20;

    // Completions and progress are posted to `loop`; every call is made on
    // it. Destroy the client before the loop's io_context: requests still
    // running then end with HttpClientError (cancelled).
    explicit HttpClient(asio::any_io_executor loop);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The whole answer, body in memory. Any status is an answer, not an error.
    asio::awaitable<HttpResponse> request(HttpRequest request);
    // Completes once the final answer's status and headers are known, before
    // any body byte is taken.
    asio::awaitable<HttpStream> open(HttpRequest request);

private:
    asio::any_io_executor loop_;
    std::shared_ptr<detail::CurlWorker> worker_;  // the only owner; transfers hold weak references
};

}  // namespace velmora::net
