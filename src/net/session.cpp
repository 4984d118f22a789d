#include "net/session.hpp"

#include "net/body_refusals.hpp"
#include "net/body_spool.hpp"
#include "net/http_error.hpp"
#include "net/http_io.hpp"
#include "net/loop.hpp"
#include "net/server_log.hpp"
#include "net/timing.hpp"
#include "net/ws_impl.hpp"

#include "core/unique_fd.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace velmora::net::detail {

namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t READ_CHUNK = 64 * 1024;
// A memory body of a declared length up to this is read straight into
// place; a larger one takes its memory only as the bytes arrive.
constexpr std::uint64_t IN_PLACE_MAX = 16 * 1024 * 1024;
// A file body moves through a pipe of PIECE bytes, in worker trips of at
// most TRIP_MAX bytes that end early when the client sent nothing for
// TRIP_WAIT_MS.
constexpr std::size_t PIECE = 256 * 1024;
constexpr std::uint64_t TRIP_MAX = 64 * 1024 * 1024;
constexpr int TRIP_WAIT_MS = 100;
// Before closing, what a client still sends is read and dropped, this long
// and this much at most.
constexpr auto LINGER_TIME = std::chrono::seconds(2);
constexpr std::size_t LINGER_BYTES = 32 * 1024 * 1024;

// Fields a request may carry only once: two Host fields (RFC 9112, 3.2) or
// two Origin fields would let checks of the first be passed by the second.
bool has_repeated_single_field(const Headers& headers) {
    int host = 0;
    int origin = 0;
    for (const auto& h : headers) {
        if (iequals(h.name, "host")) ++host;
        if (iequals(h.name, "origin")) ++origin;
    }
    return host > 1 || origin > 1;
}

// Parse failures of the request itself, as opposed to a connection that
// ended or timed out.
bool is_bad_request(const error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_method).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

struct Trip {
    std::uint64_t received = 0;  // from the socket
    bool closed = false;         // the peer closed the connection or it failed
};

// The pipe a body moves through from the socket into its file, so that the
// kernel moves it without a copy through this process.
struct BodyPipe {
    UniqueFd read, write;
    BodyPipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot create a pipe");
        read = UniqueFd(fds[0]);
        write = UniqueFd(fds[1]);
        ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(PIECE));  // the default size where refused
    }
};

// Writes `ahead`, then moves up to `left` bytes from the socket into the
// file, TRIP_MAX at most, until none came for TRIP_WAIT_MS. Blocking.
Trip write_and_receive(TempFile& file, std::string_view ahead, const BodyPipe& pipe, int fd,
                       std::uint64_t left) {
    file.write(ahead);
    Trip trip;
    while (trip.received < left && trip.received < TRIP_MAX) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, left - trip.received));
        const ssize_t n =
            ::splice(fd, nullptr, pipe.write.get(), nullptr, want, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{fd, POLLIN, 0};
            const int polled = ::poll(&ready, 1, TRIP_WAIT_MS);
            if (polled > 0 || (polled < 0 && errno == EINTR)) continue;
            break;
        }
        if (n <= 0) {
            trip.closed = true;
            break;
        }
        file.write_from_pipe(pipe.read.get(), static_cast<std::size_t>(n));
        trip.received += static_cast<std::uint64_t>(n);
    }
    return trip;
}

// A connected socket's descriptor out of the loop's reactor, for workers to
// read; it goes back into the socket when this is dropped.
class LentSocket {
public:
    explicit LentSocket(asio::ip::tcp::socket& socket) : socket_(socket) {
        error_code ec;
        protocol_ = socket.local_endpoint(ec).protocol();
        if (!ec) fd_ = socket.release(ec);
        if (ec) throw HttpError(BODY_INCOMPLETE);
    }
    LentSocket(const LentSocket&) = delete;
    LentSocket& operator=(const LentSocket&) = delete;
    ~LentSocket() {
        error_code ec;
        socket_.assign(protocol_, fd_, ec);
        if (ec) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    asio::ip::tcp::socket& socket_;
    asio::ip::tcp protocol_ = asio::ip::tcp::v4();
    int fd_ = -1;
};

}  // namespace

Session::Session(asio::ip::tcp::socket socket, const Router& router, const ServerOptions& opts,
                 const bool& stopping, bool untrusted)
    : stream_(std::move(socket)), router_(router), opts_(opts), stopping_(stopping), untrusted_(untrusted) {
    error_code ec;
    const auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) {
        peer_host_ = unmap_ipv4(ep.address().to_string());
        peer_port_ = ep.port();
    }
}

void Session::close_socket() {
    error_code ec;
    if (auto ws = ws_.lock())
        beast::get_lowest_layer(ws->impl().ws).socket().close(ec);
    else if (!moved_to_websocket_)
        stream_.socket().close(ec);
}

asio::awaitable<void> Session::run() {
    try {
        co_await serve();
    } catch (...) {
        // A failed or cancelled connection simply ends.
    }
    phase_ = Phase::ended;
    if (moved_to_websocket_) co_return;
    error_code ec;
    if (linger_) {
        try {
            co_await linger_close();
        } catch (...) {
            // Cancelled (server stop): close at once.
        }
    } else {
        stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    }
    stream_.socket().close(ec);
}

// The client may still be sending (an upload refused with 413, a body no
// route read): reading what it sends for a moment lets it read the answer
// instead of a connection reset.
asio::awaitable<void> Session::linger_close() {
    error_code ec;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    if (ec) co_return;
    stream_.expires_after(LINGER_TIME);
    std::size_t drained = 0;
    chunk_.resize(READ_CHUNK);
    while (drained < LINGER_BYTES) {
        auto [rec, n] = co_await stream_.async_read_some(asio::buffer(chunk_), tuple_awaitable);
        if (rec) break;
        drained += n;
    }
    stream_.expires_never();
}

asio::awaitable<void> Session::refuse(int status, std::string_view text) {
    http::response<http::string_body> res{static_cast<http::status>(status), 11};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.keep_alive(false);
    res.body() = std::string(text);
    res.prepare_payload();
    stream_.expires_after(opts_.write_timeout);
    co_await http::async_write(stream_, res, tuple_awaitable);
}

asio::awaitable<void> Session::serve() {
    bool first = true;
    while (!stopping_) {
        phase_ = Phase::idle;
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(opts_.max_header_size));
        parser_->body_limit(boost::none);  // read_body counts against the route's limit
        auto header_timeout = first ? opts_.request_timeout : opts_.keep_alive_timeout;
        if (untrusted_) header_timeout = std::min(header_timeout, opts_.untrusted_header_timeout);
        stream_.expires_after(header_timeout);
        auto [ec, n] = co_await http::async_read_header(stream_, buffer_, *parser_, tuple_awaitable);
        stream_.expires_never();
        if (ec) {
            if (ec == http::error::header_limit)
                co_await refuse(431, "Request Header Fields Too Large");
            else if (is_bad_request(ec))
                co_await refuse(400, "Invalid HTTP request received.");
            co_return;
        }
        first = false;
        phase_ = Phase::busy;
        body_refused_ = false;
        body_past_parser_ = false;

        auto& msg = parser_->get();
        Headers headers;
        headers.reserve(8);
        for (const auto& f : msg) headers.push_back({std::string(f.name_string()), std::string(f.value())});
        if (has_repeated_single_field(headers)) {
            linger_ = !parser_->is_done();
            co_await refuse(400, "Invalid HTTP request received.");
            co_return;
        }
        Request req(std::string(msg.method_string()), std::string(msg.target()), std::move(headers),
                    peer_host_, peer_port_);
        req.set_body_source(this);
        req.set_temp_dir(opts_.temp_dir);
        const unsigned version = msg.version();
        if (untrusted_ && opts_.trusted && opts_.trusted(req)) {
            untrusted_ = false;
            if (on_trusted_) on_trusted_();
        }

        if (beast::websocket::is_upgrade(msg)) {
            co_await serve_websocket(std::move(req));
            co_return;
        }

        Response res = co_await router_.handle(req);
        try {
            check_response_headers(res);
        } catch (...) {
            res = router_.error_response(req, std::current_exception());
        }
        // A body nobody read is still on the wire: the connection cannot be
        // reused.
        linger_ = !(parser_->is_done() || body_past_parser_) || body_refused_;
        const bool keep = parser_->get().keep_alive() && !linger_ && !stopping_;
        if (res.kind() == Response::Kind::stream) phase_ = Phase::streaming;
        const bool again =
            co_await write_response(stream_, buffer_, router_, req, std::move(res), keep, version, opts_);
        if (!again) co_return;
    }
}

asio::awaitable<void> Session::read_body(Request& req, const BodyOptions& opts) {
    auto& p = *parser_;
    // Looked up by the worker that creates the file (it may touch the disk).
    const auto temp_dir = [this] {
        return opts_.temp_dir.empty() ? std::filesystem::temp_directory_path() : opts_.temp_dir;
    };
    if (p.is_done()) {
        // A file route always gets its file, empty when no body came.
        if (opts.mode == BodyMode::file) {
            auto empty = co_await run_blocking([&] {
                auto f = TempFile::create(opts.dir.empty() ? temp_dir() : opts.dir, "upload");
                f.close();
                return f;
            });
            req.set_body_file(std::move(empty));
        }
        co_return;
    }
    if (const auto len = p.content_length(); len && *len > opts.max_body) refuse_body(BODY_TOO_LARGE);
    if (const auto expect = req.header("expect"); expect && iequals(*expect, "100-continue")) {
        http::response<http::empty_body> cont{http::status::continue_, 11};
        stream_.expires_after(opts_.write_timeout);
        co_await http::async_write(stream_, cont, asio::use_awaitable);
        stream_.expires_never();
    }
    // Beast receives into the spare room of `buffer_`, at least 512 bytes:
    // without room a large body would arrive 512 bytes per system call.
    buffer_.reserve(READ_CHUNK);
    std::size_t total = 0;
    if (opts.mode == BodyMode::memory) {
        std::string body;
        if (const auto length = p.content_length(); length && *length <= IN_PLACE_MAX) {
            body.resize(static_cast<std::size_t>(*length));
            while (!p.is_done() && total < body.size()) {
                const std::span<char> room(body.data() + total, body.size() - total);
                co_await read_some_body(room, total, opts.max_body);
            }
            req.set_body(std::move(body));
            co_return;
        }
        chunk_.resize(READ_CHUNK);
        while (!p.is_done()) {
            const std::size_t got = co_await read_some_body(chunk_, total, opts.max_body);
            body.append(chunk_.data(), got);
        }
        req.set_body(std::move(body));
        co_return;
    }
    auto file = co_await run_blocking(
        [&] { return TempFile::create(opts.dir.empty() ? temp_dir() : opts.dir, "upload"); });
    if (const auto left = p.content_length_remaining(); left && !p.chunked()) {
        const std::uint64_t length = *left;
        co_await run_blocking([&file, length] { file.reserve(length); });
        co_await read_plain_file_body(file, length);
        co_await run_blocking([&file] { file.close(); });
        req.set_body_file(std::move(file));
        co_return;
    }
    BodySpool spool(std::move(file));
    while (!p.is_done()) {
        const auto room = spool.room();
        const std::size_t got = co_await read_some_body(room, total, opts.max_body);
        co_await spool.filled(got);
    }
    auto written = co_await spool.finish();
    req.set_body_file(std::move(written));
}

// A body of a declared length bound for a file (checked against the limit
// already) goes past the parser, which would copy every piece once more.
// Workers move it from the socket through a pipe into the file, so the
// kernel copies each byte once: receiving on the loop and writing on a
// worker moved every byte between cores, and the loop's reactor, woken by
// each arriving segment, cost the sender as much again; together they halved
// the speed of large uploads. So the socket leaves the reactor for the
// body's time, and each trip ends after a moment without bytes or TRIP_MAX,
// so that the loop keeps the time limit and sees a cancellation.
asio::awaitable<void> Session::read_plain_file_body(TempFile& file, std::uint64_t left) {
    std::string ahead;  // what the header read brought along
    ahead.resize(static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), left)));
    buffer_.consume(asio::buffer_copy(asio::buffer(ahead), buffer_.data()));
    left -= ahead.size();
    const LentSocket lent(stream_.socket());
    const BodyPipe pipe;
    auto last_bytes = std::chrono::steady_clock::now();
    while (left > 0 || !ahead.empty()) {
        const int fd = lent.fd();
        const Trip trip = co_await run_blocking(
            [&file, &ahead, &pipe, fd, left] { return write_and_receive(file, ahead, pipe, fd, left); });
        ahead.clear();
        left -= trip.received;
        if (trip.closed && left > 0) refuse_body(BODY_INCOMPLETE);
        const auto now = std::chrono::steady_clock::now();
        if (trip.received > 0)
            last_bytes = now;
        else if (now - last_bytes > opts_.request_timeout)
            refuse_body(BODY_TIMEOUT);
    }
    body_past_parser_ = true;
}

// A refused body leaves the connection in doubt: it is closed after the
// answer.
void Session::refuse_body(const Refusal& refusal) {
    body_refused_ = true;
    throw HttpError(refusal);
}

asio::awaitable<std::size_t> Session::read_some_body(std::span<char> into, std::size_t& total,
                                                     std::size_t max_body) {
    auto& p = *parser_;
    p.get().body().data = into.data();
    p.get().body().size = into.size();
    stream_.expires_after(opts_.request_timeout);
    auto [ec, n] = co_await http::async_read(stream_, buffer_, p, tuple_awaitable);
    stream_.expires_never();
    if (ec == http::error::need_buffer) ec = {};
    if (ec == beast::error::timeout) refuse_body(BODY_TIMEOUT);
    if (ec) refuse_body(BODY_INCOMPLETE);
    const std::size_t got = into.size() - p.get().body().size;
    total += got;
    if (total > max_body) refuse_body(BODY_TOO_LARGE);
    co_return got;
}

asio::awaitable<void> Session::serve_websocket(Request req) {
    PathParams params;
    const Route* route = router_.match_websocket(req.route_path(), &params);
    if (!route) {
        Response res = router_.error_response(req, std::make_exception_ptr(HttpError(NO_ROUTE)));
        co_await write_response(stream_, buffer_, router_, req, std::move(res), false, 11, opts_);
        co_return;
    }
    req.set_path_params(std::move(params));
    req.set_body_source(nullptr);
    phase_ = Phase::websocket;
    moved_to_websocket_ = true;
    http::request<http::empty_body> handshake(std::move(parser_->release().base()));
    auto ws = std::make_shared<WebSocket>(std::make_unique<WebSocket::Impl>(
        std::move(stream_), std::move(handshake), std::move(req), opts_.ws_max_message));
    ws_ = ws;
    auto& im = ws->impl();

    std::exception_ptr error;
    try {
        co_await route->ws_handler(ws);
    } catch (...) {
        error = std::current_exception();
    }

    if (!im.answered) {
        Response res = error ? router_.error_response(im.request, error) : Response::empty(403);
        server_log(LogLevel::INFO,
                   im.peer() + " - \"WebSocket " + im.request.path() + "\" " + std::to_string(res.status()));
        try {
            co_await write_response(beast::get_lowest_layer(im.ws), buffer_, router_, im.request,
                                    std::move(res), false, 11, opts_);
        } catch (...) {
        }
    } else if (im.accepted && ws->is_open()) {
        // The route ended without closing: 1000, or 1011 after an error.
        if (error) (void)router_.error_response(im.request, error);
        try {
            co_await with_timeout(ws->close(error ? 1011 : 1000), std::chrono::seconds(5));
        } catch (...) {
        }
    } else if (error) {
        (void)router_.error_response(im.request, error);
    }
    if (im.accepted) im.mark_ended(im.close_code);
    error_code ec;
    beast::get_lowest_layer(im.ws).socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    beast::get_lowest_layer(im.ws).socket().close(ec);
}

}  // namespace velmora::net::detail
