// A scripted HTTP/1.1 server on a loopback port, in plain Asio, for tests of
// HTTP clients. Each request is handed to the test's handler together with
// the socket, so an answer can be anything: well formed, stalled, cut short.
// Header-only, so that any test binary can use it without another library.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using FieldList = std::vector<std::pair<std::string, std::string>>;

// Compares header names without regard to case, for ASCII letters only: "Content-Length" equals
// "content-length", and other bytes must match exactly.
inline bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

struct ReceivedRequest {
    std::string method;
    std::string target;
    FieldList headers;
    std::string body;

    // The first matching field wins when a name is repeated. An absent field gives nullopt, while
    // a field sent with no value gives an empty string.
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [field, value] : headers)
            if (ascii_iequals(field, name)) return value;
        return std::nullopt;
    }
};

// Answers one request by writing to the socket. Returning false closes the
// connection; true keeps it for the next request.
using LoopbackHandler = std::function<asio::awaitable<bool>(const ReceivedRequest&, tcp::socket&)>;

// The bytes of a complete answer with a Content-Length.
inline std::string answer_bytes(int status, const FieldList& headers, std::string_view body) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    // Added to every answer, so callers must not pass their own Content-Length. For status 404
    // with no headers or body the result is a status line, "Content-Length: 0" and the blank line.
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out += body;
    return out;
}

// The text is taken by value so that it lives in the coroutine frame until the write ends; the
// buffer only points at it. A failed write throws, which session turns into a closed connection.
inline asio::awaitable<void> write_text(tcp::socket& socket, std::string text) {
    co_await asio::async_write(socket, asio::buffer(text), asio::use_awaitable);
}

// Takes its arguments by value: a handler may return this coroutine unstarted.
inline asio::awaitable<bool> write_answer(tcp::socket& socket, int status, FieldList headers,
                                          std::string body) {
    co_await write_text(socket, answer_bytes(status, headers, body));
    co_return true;
}

// A one-shot signal between the test and a handler, both on the loop.
class Gate {
public:
    // The timer is set to the end of time, so in practice only the cancel in open() wakes a
    // waiter.
    explicit Gate(asio::any_io_executor ex) : timer_(std::move(ex), asio::steady_timer::time_point::max()) {}
    void open() {
        // Set before the cancel, so that woken waiters find the gate open and a later wait()
        // returns at once instead of sleeping on the timer.
        opened_ = true;
        timer_.cancel();
    }
    asio::awaitable<void> wait() {
        while (!opened_) co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    }

private:
    asio::steady_timer timer_;
    bool opened_ = false;
};

// Accepts connections and runs one session coroutine for each, which records every request before
// passing it to the handler. The acceptor, handler and log sit in a shared State because these
// coroutines can outlive the server object.
class LoopbackServer {
public:
    // `address`: the loopback address to listen on (127.0.0.2 stands for
    // another private host).
    LoopbackServer(asio::io_context& io, LoopbackHandler handler, std::string_view address = "127.0.0.1")
        : state_(std::make_shared<State>(io, std::move(handler), address)) {
        // State's constructor is already listening, so clients may connect from here on, but
        // nothing is accepted until the io_context runs.
        asio::co_spawn(io, accept_loop(state_), asio::detached);
    }
    // Closing the acceptor fails the pending accept, which ends accept_loop. Open sessions are not
    // stopped, so whatever the handler captures must live as long as they may run.
    ~LoopbackServer() {
        boost::system::error_code ignored;
        state_->acceptor.close(ignored);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Reads back the port the system picked, since the acceptor binds to port 0.
    std::uint16_t port() const { return state_->acceptor.local_endpoint().port(); }
    // By default the address listened on; "localhost" reaches a server on
    // 127.0.0.1 as another host.
    std::string url(std::string_view path, std::string_view host = {}) const {
        const auto name = host.empty() ? state_->acceptor.local_endpoint().address().to_string() : std::string(host);
        return "http://" + name + ":" + std::to_string(port()) + std::string(path);
    }
    // A reference to the live log, which grows as sessions run. Read it on the loop or while the
    // loop is idle; a new request can invalidate references to its elements.
    const std::vector<ReceivedRequest>& requests() const { return state_->requests; }

private:
    struct State {
        State(asio::io_context& io, LoopbackHandler h, std::string_view address)
            : acceptor(io, tcp::endpoint(asio::ip::make_address(address), 0)), handler(std::move(h)) {}
        tcp::acceptor acceptor;
        LoopbackHandler handler;
        std::vector<ReceivedRequest> requests;
    };

    // The state is held by value, which keeps the acceptor alive while this coroutine is suspended
    // on it.
    static asio::awaitable<void> accept_loop(std::shared_ptr<State> state) {
        for (;;) {
            auto [ec, socket] = co_await state->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            // A coroutine of its own for each connection, so a handler that stalls does not hold
            // up the others.
            asio::co_spawn(state->acceptor.get_executor(), session(state, std::move(socket)), asio::detached);
        }
    }

    // Expects the head without its closing blank line. For "GET /a?b=1 HTTP/1.1" the spaces are at
    // 3 and 10, so the method is the first 3 characters and the target the 6 from position 4. A
    // first line with fewer than two spaces gives nullopt.
    static std::optional<ReceivedRequest> parse_head(std::string_view head) {
        ReceivedRequest request;
        const auto line_end = head.find("\r\n");
        const std::string_view line = head.substr(0, line_end);
        const auto first = line.find(' ');
        const auto second = line.find(' ', first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
        request.method = std::string(line.substr(0, first));
        request.target = std::string(line.substr(first + 1, second - first - 1));
        std::size_t pos = line_end + 2;
        while (pos < head.size()) {
            const auto end = head.find("\r\n", pos);
            const std::string_view field = head.substr(pos, end - pos);
            // The last field has no line end, because the caller cut it off, so a failed search
            // means the head is finished.
            pos = end == std::string_view::npos ? head.size() : end + 2;
            const auto colon = field.find(':');
            // A line without a colon is skipped and does not fail the request.
            if (colon == std::string_view::npos) continue;
            std::string_view value = field.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            request.headers.emplace_back(std::string(field.substr(0, colon)), std::string(value));
        }
        return request;
    }

    static asio::awaitable<void> session(std::shared_ptr<State> state, tcp::socket socket) {
        // Kept across requests: one read may bring in part of the body or the start of the next
        // request, and those bytes must not be lost.
        std::string buffer;
        for (;;) {
            auto [ec, head_size] = co_await asio::async_read_until(
                socket, asio::dynamic_buffer(buffer), "\r\n\r\n", asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            // The 4 bytes left out are the blank line's "\r\n\r\n". parse_head copies what it
            // keeps, so the buffer can be erased right after.
            auto request = parse_head(std::string_view(buffer).substr(0, head_size - 4));
            buffer.erase(0, head_size);
            if (!request) co_return;
            // Stays 0 when Content-Length is absent or not a number, and the body is then taken as
            // empty.
            std::size_t length = 0;
            if (const auto text = request->header("Content-Length"))
                std::from_chars(text->data(), text->data() + text->size(), length);
            // Only the missing part is read: with a length of 10 and 4 bytes already buffered,
            // exactly 6 more. Asking for the full length would wait for bytes the client never
            // sends.
            if (buffer.size() < length) {
                auto [read_ec, n] = co_await asio::async_read(socket, asio::dynamic_buffer(buffer),
                                                              asio::transfer_exactly(length - buffer.size()),
                                                              asio::as_tuple(asio::use_awaitable));
                if (read_ec) co_return;
            }
            request->body = buffer.substr(0, length);
            buffer.erase(0, length);
            // Logged before the handler runs, so a test can see a request whose answer is still
            // stalled. The handler gets the local copy, which stays put when the log grows.
            state->requests.push_back(*request);
            bool keep = false;
            try {
                keep = co_await state->handler(*request, socket);
            } catch (const std::exception&) {
                keep = false;
            }
            // Leaving the coroutine destroys the socket, and that closes the connection.
            if (!keep) co_return;
        }
    }

    std::shared_ptr<State> state_;
};

}  // namespace velmora::test
