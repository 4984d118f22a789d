#include "net/server.hpp"

#include "net/async_sync.hpp"
#include "net/server_log.hpp"
#include "net/session.hpp"
#include "net/timing.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <list>

namespace velmora::net {

using asio::ip::tcp;
using boost::system::error_code;

struct Server::Impl : std::enable_shared_from_this<Impl> {
    Impl(asio::any_io_executor ex, const Router& router, ServerOptions opts)
        : ex(ex), router(router), opts(std::move(opts)), acceptor(ex) {}

    asio::any_io_executor ex;
    const Router& router;
    ServerOptions opts;
    tcp::acceptor acceptor;
    bool stopping = false;
    bool stopped = false;
    std::list<std::shared_ptr<detail::Session>> sessions;
    AsyncEvent all_done;

    asio::awaitable<void> accept_loop();
    void start_session(tcp::socket socket);
    std::vector<std::shared_ptr<detail::Session>> snapshot() const {
        return {sessions.begin(), sessions.end()};
    }
};

void Server::Impl::start_session(tcp::socket socket) {
    error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    auto session = std::make_shared<detail::Session>(std::move(socket), router, opts, stopping);
    auto it = sessions.insert(sessions.end(), session);
    asio::co_spawn(ex, session->run(),
                   asio::bind_cancellation_slot(session->cancel_signal().slot(),
                                                [self = shared_from_this(), it](std::exception_ptr) {
                                                    self->sessions.erase(it);
                                                    if (self->stopping && self->sessions.empty())
                                                        self->all_done.set();
                                                }));
}

asio::awaitable<void> Server::Impl::accept_loop() {
    auto self = shared_from_this();
    while (!stopping) {
        auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (stopping || !acceptor.is_open()) break;
        if (ec) {
            // Out of descriptors and the like: wait a little, then go on.
            server_log(LogLevel::WARNING, "accept failed: " + ec.message());
            co_await sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        start_session(std::move(socket));
    }
}

Server::Server(asio::any_io_executor loop, const Router& router, ServerOptions options)
    : impl_(std::make_shared<Impl>(loop, router, std::move(options))) {}

Server::~Server() {
    error_code ec;
    impl_->stopping = true;
    impl_->acceptor.close(ec);
    for (auto& s : impl_->snapshot()) {
        s->cancel_signal().emit(asio::cancellation_type::terminal);
        s->close_socket();
    }
}

void Server::listen(const std::string& host, std::uint16_t port) {
    const auto fail = [&](const error_code& ec) {
        return ListenError("error while attempting to bind on address (" + host + ", " +
                           std::to_string(port) + "): " + ec.message());
    };
    error_code ec;
    tcp::endpoint endpoint;
    const auto address = asio::ip::make_address(host, ec);
    if (!ec) {
        endpoint = tcp::endpoint(address, port);
    } else {
        // A host name is resolved once, at start-up, before anything is served.
        tcp::resolver resolver(impl_->ex);
        const auto results = resolver.resolve(host, std::to_string(port), ec);
        if (ec || results.empty()) throw fail(ec ? ec : asio::error::host_not_found);
        endpoint = *results.begin();
    }
    auto& acc = impl_->acceptor;
    acc.open(endpoint.protocol(), ec);
    if (ec) throw fail(ec);
    acc.set_option(tcp::acceptor::reuse_address(true), ec);
    acc.bind(endpoint, ec);
    if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        const error_code cause = ec;
        acc.close(ec);
        throw fail(cause);
    }
    asio::co_spawn(impl_->ex, impl_->accept_loop(), asio::detached);
    const auto bound = acc.local_endpoint(ec);
    const std::string shown =
        bound.address().is_v6() ? "[" + bound.address().to_string() + "]" : bound.address().to_string();
    server_log(LogLevel::INFO, "Listening on http://" + shown + ":" + std::to_string(bound.port()) +
                                   " (Press CTRL+C to quit)");
}

std::uint16_t Server::port() const {
    error_code ec;
    const auto ep = impl_->acceptor.local_endpoint(ec);
    return ec ? 0 : ep.port();
}

asio::awaitable<void> Server::stop() {
    auto impl = impl_;
    if (impl->stopped) co_return;
    impl->stopped = true;
    impl->stopping = true;
    server_log(LogLevel::INFO, "Shutting down");
    error_code ec;
    impl->acceptor.close(ec);

    using Phase = detail::Session::Phase;
    for (auto& s : impl->snapshot()) {
        switch (s->phase()) {
            case Phase::idle:
            case Phase::streaming:
                s->cancel_signal().emit(asio::cancellation_type::terminal);
                break;
            case Phase::websocket:
                // An open socket is told the server goes away; a handshake
                // still being looked at is simply cancelled.
                if (auto ws = s->websocket(); ws && ws->is_open())
                    asio::co_spawn(
                        impl->ex,
                        [](std::shared_ptr<WebSocket> w) -> asio::awaitable<void> {
                            co_await with_timeout(w->close(1001), std::chrono::seconds(1));
                        }(ws),
                        asio::detached);
                else
                    s->cancel_signal().emit(asio::cancellation_type::terminal);
                break;
            case Phase::busy:
            case Phase::ended:
                break;
        }
    }
    if (!impl->sessions.empty()) {
        try {
            co_await with_timeout(impl->all_done.wait(), impl->opts.shutdown_grace);
        } catch (const TimeoutError&) {
            for (auto& s : impl->snapshot()) {
                s->cancel_signal().emit(asio::cancellation_type::terminal);
                s->close_socket();
            }
        }
        if (!impl->sessions.empty()) co_await impl->all_done.wait();
    }
    server_log(LogLevel::INFO, "Finished server");
}

}  // namespace velmora::net
