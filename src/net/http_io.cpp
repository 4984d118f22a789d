/*
 * Writes one response to a client's connection by one of three paths, picked from the response's
 * kind: bytes held in memory, a file, or chunks from a producer. Each path fills in the header
 * through start_message, then sends either a whole message under one deadline or a serializer step
 * by step, header first. A failed write throws system_error, except that one inside a producer
 * makes the result false. Otherwise the result is the caller's keep-alive wish, or false when a
 * stream was cut short or asked for with HEAD.
 */
#include "net/http_io.hpp"

#include "net/file_meta.hpp"
#include "net/loop.hpp"
#include "net/mime_types.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>

#include <cerrno>
#include <ctime>
#include <stdexcept>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::net::detail {
namespace {

namespace asio = boost::asio;
namespace http = beast::http;
using boost::system::error_code;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

// Throws invalid_argument for a field that would break the header's line format. A name needs at
// least one character, each a letter, a digit or a listed mark; a value may not hold CR, LF or
// NUL, since a line break would end the field and start another.
void check_field(const Header& h) {
    if (h.name.empty()) throw std::invalid_argument("empty header name");
    for (const char c : h.name)
        if (!is_token_char(c)) throw std::invalid_argument("bad header name: " + h.name);
    for (const char c : h.value)
        if (c == '\r' || c == '\n' || c == '\0')
            throw std::invalid_argument("bad header value for " + h.name);
}

void check_response_headers(const Response& res) {
    for (const auto& h : res.headers()) check_field(h);
}

namespace {

// Rebuilds the text only when the second has changed. Each thread has its own copy, so no lock is
// needed, but a later call on the same thread may change the string behind the returned reference.
const std::string& date_now() {
    static thread_local std::time_t last = 0;
    static thread_local std::string text;
    const std::time_t now = std::time(nullptr);
    if (now != last) {
        last = now;
        text = http_date(now);
    }
    return text;
}

template <class Message>
void start_message(Message& m, int status, unsigned version, const Headers& headers, bool keep_alive) {
    // The version goes in first because keep_alive picks the Connection field by it: 1.1 needs
    // "close" to end the connection, 1.0 needs "keep-alive" to hold it.
    m.version(version);
    m.result(static_cast<unsigned>(status));
    // Uses insert rather than set, so that repeated fields such as Set-Cookie all go out.
    for (const auto& h : headers) m.insert(h.name, h.value);
    if (m.find(http::field::date) == m.end()) m.set(http::field::date, date_now());
    m.keep_alive(keep_alive);
}

// One step of a serializer: the header, or the body piece it holds now.
template <class Serializer>
asio::awaitable<void> write_step(beast::tcp_stream& stream, Serializer& sr, const ServerOptions& opts,
                                 bool header) {
    // The deadline covers this step alone, so a long body may take longer than write_timeout in
    // total. It is lifted afterwards because waiting for the next piece is not a write.
    stream.expires_after(opts.write_timeout);
    error_code ec;
    if (header)
        std::tie(ec, std::ignore) = co_await http::async_write_header(stream, sr, tuple_awaitable);
    else
        std::tie(ec, std::ignore) = co_await http::async_write(stream, sr, tuple_awaitable);
    stream.expires_never();
    // The serializer reports need_buffer when it has used up the current piece and wants another,
    // which here means success.
    if (ec && ec != http::error::need_buffer) throw boost::system::system_error(ec);
}

bool bodyless(int status) {
    return status < 200 || status == 204 || status == 304;
}

template <class Message>
asio::awaitable<void> send(beast::tcp_stream& stream, Message& m, const ServerOptions& opts) {
    stream.expires_after(opts.write_timeout);
    auto [ec, n] = co_await http::async_write(stream, m, tuple_awaitable);
    stream.expires_never();
    if (ec) throw boost::system::system_error(ec);
}

asio::awaitable<bool> write_bytes(beast::tcp_stream& stream, const Request& req, Response& res, bool keep,
                                  unsigned version, const ServerOptions& opts) {
    if (bodyless(res.status()) || req.method() == "HEAD") {
        http::response<http::empty_body> m;
        start_message(m, res.status(), version, res.headers(), keep);
        // HEAD announces the length its body would have had; 1xx, 204 and 304 answers get no
        // computed length.
        if (!bodyless(res.status())) m.content_length(res.body().size());
        co_await send(stream, m, opts);
    } else {
        http::response<http::string_body> m;
        start_message(m, res.status(), version, res.headers(), keep);
        m.body() = res.take_body();
        // Derives Content-Length from the body, so the body has to be in place first.
        m.prepare_payload();
        co_await send(stream, m, opts);
    }
    co_return keep;
}

// Owns the descriptor: a move leaves -1 behind so that just one object closes it, and the declared
// move constructor rules out copying.
struct OpenFile {
    int fd = -1;
    std::uintmax_t size = 0;
    std::int64_t mtime_ns = 0;
    std::time_t mtime = 0;
    OpenFile() = default;
    OpenFile(OpenFile&& o) noexcept
        : fd(std::exchange(o.fd, -1)), size(o.size), mtime_ns(o.mtime_ns), mtime(o.mtime) {}
    OpenFile& operator=(OpenFile&&) = delete;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

// Size and times come from the open descriptor, so they describe the file that will be read even
// if the path is replaced meanwhile. A directory is refused like an absent file, and the throw
// closes the descriptor through f.
OpenFile open_file(const std::filesystem::path& path) {
    OpenFile f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw std::runtime_error("File at path " + path.string() + " does not exist.");
    f.size = static_cast<std::uintmax_t>(st.st_size);
    // Seconds and nanoseconds in one number: 5 s and 7 ns give 5000000007.
    f.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    f.mtime = st.st_mtim.tv_sec;
    return f;
}

// Fields a 304 answer keeps from the full one.
bool kept_by_304(std::string_view name) {
    // Case is ignored, so the ETag that write_file adds is kept, while its Content-Type and
    // Last-Modified are dropped.
    for (const char* n : {"cache-control", "content-location", "date", "etag", "expires", "vary"})
        if (iequals(name, n)) return true;
    return false;
}

asio::awaitable<bool> write_file(beast::tcp_stream& stream, const Router& router, const Request& req,
                                 Response& res, bool keep, unsigned version, const ServerOptions& opts) {
    // Held until after the handler, because co_await is not allowed inside a catch block and
    // sending the error answer needs it. Nothing has been written yet, so the client can still get
    // an error status.
    std::exception_ptr error;
    std::optional<OpenFile> opened;
    try {
        opened.emplace(co_await run_blocking([&] { return open_file(res.file_path()); }));
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        Response failed = router.error_response(req, error);
        co_return co_await write_bytes(stream, req, failed, keep, version, opts);
    }
    OpenFile& file = *opened;

    Headers headers = res.headers();
    const auto add_missing = [&](std::string name, std::string value) {
        if (!find_header(headers, name)) headers.push_back({std::move(name), std::move(value)});
    };
    add_missing("Content-Type", content_type_for(res.file_path()));
    add_missing("Last-Modified", http_date(file.mtime));
    add_missing("ETag", file_etag(file.mtime_ns, file.size));

    const bool conditional = req.method() == "GET" || req.method() == "HEAD";
    // Only a 200 to GET or HEAD can become a 304. The ETag lookup finds an entry because
    // add_missing has just seen to it.
    if (conditional && res.status() == 200 &&
        not_modified(req.headers(), *find_header(headers, "ETag"), file.mtime)) {
        Headers kept;
        for (const auto& h : headers)
            if (kept_by_304(h.name)) kept.push_back(h);
        http::response<http::empty_body> m;
        start_message(m, 304, version, kept, keep);
        co_await send(stream, m, opts);
        co_return keep;
    }
    if (req.method() == "HEAD") {
        http::response<http::empty_body> m;
        start_message(m, res.status(), version, headers, keep);
        m.content_length(file.size);
        co_await send(stream, m, opts);
        co_return keep;
    }

    http::response<http::buffer_body> m;
    start_message(m, res.status(), version, headers, keep);
    m.content_length(file.size);
    m.body().data = nullptr;
    m.body().more = file.size > 0;
    http::response_serializer<http::buffer_body> sr{m};
    co_await write_step(stream, sr, opts, true);

    std::string chunk(256 * 1024, '\0');
    // Counts down from the size promised in Content-Length, so bytes appended to the file
    // meanwhile are not sent. With full reads a 600 KiB file goes out as 256, 256 and 88 KiB; a
    // short read just adds a round.
    std::uintmax_t remaining = file.size;
    while (remaining > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uintmax_t>(remaining, chunk.size()));
        const ssize_t got = co_await run_blocking([&] { return ::read(file.fd, chunk.data(), want); });
        // The file shrank under us: the promised length cannot be kept.
        if (got <= 0) throw std::runtime_error("file ended early: " + res.file_path().string());
        remaining -= static_cast<std::uintmax_t>(got);
        m.body().data = chunk.data();
        m.body().size = static_cast<std::size_t>(got);
        // Computed after the subtraction: the last piece carries false, which lets the serializer
        // finish with it.
        m.body().more = remaining > 0;
        co_await write_step(stream, sr, opts, false);
    }
    // An empty file never enters the loop; this step without data brings the serializer to its
    // end.
    if (!sr.is_done()) {
        m.body().data = nullptr;
        m.body().size = 0;
        m.body().more = false;
        co_await write_step(stream, sr, opts, false);
    }
    co_return keep;
}

// Sends each piece a producer hands over as one chunk.
class ChunkWriter : public StreamWriter {
public:
    ChunkWriter(beast::tcp_stream& stream, http::response<http::buffer_body>& m,
                http::response_serializer<http::buffer_body>& sr, const ServerOptions& opts)
        : stream_(stream), m_(m), sr_(sr), opts_(opts) {}

    // The message body only points into data, which stays alive in this coroutine's frame until
    // write_step is through.
    asio::awaitable<void> write(std::string data) override {
        // A zero-length chunk would mark the end of the chunked body.
        if (data.empty()) co_return;
        if (broken_) throw boost::system::system_error(asio::error::broken_pipe);
        m_.body().data = data.data();
        m_.body().size = data.size();
        m_.body().more = true;
        try {
            co_await write_step(stream_, sr_, opts_, false);
        } catch (...) {
            // Remembered so that later writes fail at once, and so that write_stream sees the
            // failure even if the producer swallows the exception.
            broken_ = true;
            throw;
        }
    }
    bool broken() const { return broken_; }

private:
    beast::tcp_stream& stream_;
    http::response<http::buffer_body>& m_;
    http::response_serializer<http::buffer_body>& sr_;
    const ServerOptions& opts_;
    bool broken_ = false;
};

// Completes when the client has gone (end of stream or a failed read).
// Bytes the client sends meanwhile stay in `buffer` for the next request;
// a client that sends is still there, so watching stops until cancelled.
asio::awaitable<void> watch_client(beast::tcp_stream& stream, beast::flat_buffer& buffer) {
    auto [ec, n] = co_await stream.socket().async_read_some(buffer.prepare(4096), tuple_awaitable);
    // End of stream arrives as an error code too, so a client that closes just its sending side
    // counts as gone.
    if (ec) co_return;
    buffer.commit(n);
    asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await forever.async_wait(tuple_awaitable);
    // Only a cancellation gets here, once the producer has already finished.
}

asio::awaitable<bool> write_stream(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                   const Router& router, const Request& req, Response& res, bool keep,
                                   unsigned version, const ServerOptions& opts) {
    http::response<http::buffer_body> m;
    start_message(m, res.status(), version, res.headers(), keep);
    // The length is unknown until the producer ends, so the body goes out in chunks instead of
    // under a Content-Length.
    m.chunked(true);
    m.body().data = nullptr;
    m.body().more = true;
    http::response_serializer<http::buffer_body> sr{m};
    co_await write_step(stream, sr, opts, true);
    if (req.method() == "HEAD") co_return false;

    // The producer and the watcher race; whichever ends first cancels the
    // other, and both have ended when the group completes.
    ChunkWriter writer(stream, m, sr, opts);
    auto ex = co_await asio::this_coro::executor;
    auto [order, error, watch_error] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(ex, res.producer()(writer), asio::deferred),
            asio::co_spawn(ex, watch_client(stream, buffer), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)watch_error;
    // The array order lists the operations as they ended, 0 for the producer and 1 for the
    // watcher, so a leading 1 means the client left first. This is tested before error, because a
    // producer cancelled for that reason may report an error that is no failure of its own.
    const bool gone = order[0] == 1;
    if (gone || writer.broken()) co_return false;
    if (error) {
        // The status is out already: log the failure and cut the stream.
        (void)router.error_response(req, error);
        // Without the closing chunk the client can tell that the body is incomplete.
        co_return false;
    }
    // No data and nothing more to come: this step writes the closing chunk.
    m.body().data = nullptr;
    m.body().size = 0;
    m.body().more = false;
    co_await write_step(stream, sr, opts, false);
    co_return keep;
}

}  // namespace

// Takes res by value so that it lives in this coroutine's frame while the chosen path, which holds
// it by reference, is suspended. Only the stream path uses buffer, where watch_client may leave
// bytes of the next request.
asio::awaitable<bool> write_response(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                     const Router& router, const Request& req, Response res, bool keep_alive,
                                     unsigned version, const ServerOptions& opts) {
    switch (res.kind()) {
        case Response::Kind::file:
            co_return co_await write_file(stream, router, req, res, keep_alive, version, opts);
        case Response::Kind::stream:
            co_return co_await write_stream(stream, buffer, router, req, res, keep_alive, version, opts);
        case Response::Kind::bytes:
            break;
    }
    co_return co_await write_bytes(stream, req, res, keep_alive, version, opts);
}

}  // namespace velmora::net::detail
