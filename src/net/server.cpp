/*
 * Accepts connections for the HTTP and WebSocket server and keeps count of them. listen() binds,
 * works out how many remote connections fit, and spawns accept_loop(), which hands each socket to
 * admit(); start_session() then lists it and runs its Session as a coroutine of its own. The
 * completion handler of that coroutine takes the entry out again, and during a stop the last one
 * out wakes stop(). The shared state has no lock, so code that touches the connection list or the
 * counts must run on the loop.
 */
#include "net/server.hpp"

#include "net/async_sync.hpp"
#include "net/server_log.hpp"
#include "net/session.hpp"
#include "net/temp_file.hpp"
#include "net/timing.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <list>
#include <optional>
#include <unordered_map>

namespace velmora::net {

using asio::ip::tcp;
using boost::system::error_code;

namespace {

// The address of a connection's peer; nullopt when the socket has none.
std::optional<asio::ip::address> peer_address(const tcp::socket& socket) {
    error_code ec;
    const auto ep = socket.remote_endpoint(ec);
    if (ec) return std::nullopt;
    auto a = ep.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    return a;
}

std::size_t soft_descriptor_limit() {
    rlimit lim{};
    // Unlimited or unknown turns into the largest size_t, a bound that no count of connections
    // reaches.
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(lim.rlim_cur);
}

}  // namespace

std::size_t raise_descriptor_limit() {
    rlimit lim{};
    // Raising the soft limit up to the hard one needs no privilege. A failure is only logged,
    // since the caller gets the limit that really applies.
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &lim) != 0)
            server_log(LogLevel::WARNING, std::string("could not raise the open file limit: ") + std::strerror(errno));
    }
    return soft_descriptor_limit();
}

// Held by shared_ptr because the accept loop and each session's completion handler keep a
// reference: they may still run after the Server object is gone, and sessions are built from the
// options and the stopping flag stored here.
struct Server::Impl : std::enable_shared_from_this<Impl> {
    Impl(asio::any_io_executor ex, const Router& router, ServerOptions opts)
        : ex(ex), router(router), opts(std::move(opts)), acceptor(ex) {}

    // One open connection and what it counts against.
    struct Conn {
        std::shared_ptr<detail::Session> session;
        std::string peer;        // remote peers only
        bool remote = false;     // counted in remote_open
        bool untrusted = false;  // counted in untrusted_per_peer[peer]
    };
    using ConnIt = std::list<Conn>::iterator;

    asio::any_io_executor ex;
    const Router& router;
    ServerOptions opts;
    tcp::acceptor acceptor;
    bool stopping = false;
    bool stopped = false;
    // A list, because callbacks keep iterators to their own entry, which must stay valid while
    // other entries come and go.
    std::list<Conn> conns;  // oldest first
    std::unordered_map<std::string, std::size_t> untrusted_per_peer;
    std::size_t remote_open = 0;
    // No limit until listen() has computed one.
    std::size_t remote_limit = std::numeric_limits<std::size_t>::max();
    AsyncEvent all_done;

    asio::awaitable<void> accept_loop();
    void admit(tcp::socket socket);
    void start_session(tcp::socket socket, bool remote, std::string peer);
    // Stops counting `c` as untrusted, or (with `all`) at all.
    void uncount(Conn& c, bool all);
    // Closes the oldest remote connection that waits for a request,
    // untrusted ones first; false when there is none.
    bool drop_oldest_idle_remote();
    // Copies the pointers, so that a caller can cancel sessions without walking a list from which
    // ended ones are being erased.
    std::vector<std::shared_ptr<detail::Session>> snapshot() const {
        std::vector<std::shared_ptr<detail::Session>> out;
        out.reserve(conns.size());
        for (const auto& c : conns) out.push_back(c.session);
        return out;
    }
};

// Each flag is cleared as its count goes down, so calling this again for the same connection
// changes nothing. That matters because a dropped connection is uncounted at once and again when
// its coroutine ends.
void Server::Impl::uncount(Conn& c, bool all) {
    if (c.untrusted) {
        c.untrusted = false;
        // An address with no untrusted connection left loses its entry, so the map doesn't grow
        // with every peer ever seen.
        if (const auto it = untrusted_per_peer.find(c.peer); it != untrusted_per_peer.end() && --it->second == 0)
            untrusted_per_peer.erase(it);
    }
    if (all && c.remote) {
        c.remote = false;
        --remote_open;
    }
}

bool Server::Impl::drop_oldest_idle_remote() {
    // The first pass looks at untrusted connections only, the second at any remote one; the list
    // order makes the first match the oldest.
    for (const bool untrusted_only : {true, false}) {
        for (auto& c : conns) {
            if (!c.remote || (untrusted_only && !c.untrusted)) continue;
            if (c.session->phase() != detail::Session::Phase::idle) continue;
            // Uncounted before its coroutine has ended, so the newcomer can take the place right
            // away. The entry stays listed until then, but with remote cleared a later call passes
            // over it.
            uncount(c, true);
            c.session->cancel_signal().emit(asio::cancellation_type::terminal);
            c.session->close_socket();
            return true;
        }
    }
    return false;
}

void Server::Impl::admit(tcp::socket socket) {
    error_code ec;
    const auto address = peer_address(socket);
    // A peer whose address can't be read counts as remote; all such peers share the empty string
    // as their key.
    const bool remote = !address || !address->is_loopback();
    std::string peer;
    if (remote) {
        peer = address ? address->to_string() : std::string();
        const auto it = untrusted_per_peer.find(peer);
        const bool peer_full = it != untrusted_per_peer.end() && it->second >= opts.max_untrusted_per_peer;
        // The peer's own limit is tested first, so an address that is full never pushes out
        // someone else's idle connection. With a limit of 64, the 65th untrusted connection from
        // one address is closed here.
        if (peer_full || (remote_open >= remote_limit && !drop_oldest_idle_remote())) {
            socket.close(ec);
            return;
        }
    }
    start_session(std::move(socket), remote, std::move(peer));
}

void Server::Impl::start_session(tcp::socket socket, bool remote, std::string peer) {
    error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    auto session = std::make_shared<detail::Session>(std::move(socket), router, opts, stopping, remote);
    // A remote connection starts out untrusted, hence the same flag twice.
    auto it = conns.insert(conns.end(), Conn{session, std::move(peer), remote, remote});
    if (remote) {
        ++remote_open;
        ++untrusted_per_peer[it->peer];
        // Gives back only the peer's untrusted share; the connection still counts in remote_open.
        // The session calls this from within run(), before the handler below erases the entry.
        session->on_trusted([this, it] { uncount(*it, false); });
    }
    // The slot ties the session's cancel signal to this coroutine, which is how emit() elsewhere
    // in this file reaches it.
    asio::co_spawn(ex, session->run(),
                   asio::bind_cancellation_slot(session->cancel_signal().slot(),
                                                [self = shared_from_this(), it](std::exception_ptr) {
                                                    self->uncount(*it, true);
                                                    self->conns.erase(it);
                                                    if (self->stopping && self->conns.empty())
                                                        self->all_done.set();
                                                }));
}

asio::awaitable<void> Server::Impl::accept_loop() {
    auto self = shared_from_this();
    while (!stopping) {
        auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        // Closing the acceptor completes the pending accept, so the stop is checked before the
        // error is looked at.
        if (stopping || !acceptor.is_open()) break;
        if (ec) {
            // Out of descriptors: an idle remote connection makes room for
            // whoever waits, this PC's clients included.
            const bool no_descriptors =
                ec == asio::error::no_descriptors || ec == error_code(ENFILE, asio::error::get_system_category());
            if (no_descriptors && drop_oldest_idle_remote()) continue;
            server_log(LogLevel::WARNING, "accept failed: " + ec.message());
            // The pause keeps an error that persists from spinning the loop and flooding the log.
            co_await sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        admit(std::move(socket));
    }
}

Server::Server(asio::any_io_executor loop, const Router& router, ServerOptions options)
    : impl_(std::make_shared<Impl>(loop, router, std::move(options))) {}

// Cancels and closes everything without waiting; the handlers still to run own Impl themselves. An
// orderly end is stop(), awaited before this.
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
    // A failure here is not fatal: bind() overwrites ec, and its own result decides.
    acc.set_option(tcp::acceptor::reuse_address(true), ec);
    acc.bind(endpoint, ec);
    if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        // close() overwrites ec, so the cause is saved for the message first.
        const error_code cause = ec;
        acc.close(ec);
        throw fail(cause);
    }
    const std::size_t limit = soft_descriptor_limit();
    const std::size_t reserve = impl_->opts.descriptor_reserve;
    // With a limit of 1024 and a reserve of 256, remote connections may take 768. With a limit of
    // 400, not above twice the reserve, they get half, 200, rather than next to nothing.
    impl_->remote_limit = limit > 2 * reserve ? limit - reserve : limit / 2;
    asio::co_spawn(impl_->ex, impl_->accept_loop(), asio::detached);
    // Asked from the socket, because port 0 lets the system choose.
    const auto bound = acc.local_endpoint(ec);
    const std::string shown =
        bound.address().is_v6() ? "[" + bound.address().to_string() + "]" : bound.address().to_string();
    server_log(LogLevel::INFO, "Listening on http://" + shown + ":" + std::to_string(bound.port()) +
                                   " (Press CTRL+C to quit)");
}

std::size_t Server::remove_stale_temp_files() const {
    std::error_code ec;
    const auto dir =
        impl_->opts.temp_dir.empty() ? std::filesystem::temp_directory_path(ec) : impl_->opts.temp_dir;
    // Without a temporary folder there is nothing to look through, so the count is 0.
    return ec ? 0 : TempFile::remove_stale(dir);
}

std::uint16_t Server::port() const {
    error_code ec;
    const auto ep = impl_->acceptor.local_endpoint(ec);
    // 0 while the acceptor is not open, that is before listen() or after a stop.
    return ec ? 0 : ep.port();
}

asio::awaitable<void> Server::stop() {
    // A local reference keeps Impl alive across the suspensions below. A second call returns at
    // once, without waiting for the first to finish.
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
                            // The socket comes in as a parameter, which the coroutine frame owns;
                            // a lambda capture would be gone after the first suspension. The
                            // second bounds the wait for a client that never answers the close.
                            co_await with_timeout(w->close(1001), std::chrono::seconds(1));
                        }(ws),
                        asio::detached);
                else
                    s->cancel_signal().emit(asio::cancellation_type::terminal);
                break;
            // A busy session finishes its answer, then sees the stopping flag and doesn't wait for
            // another request.
            case Phase::busy:
            case Phase::ended:
                break;
        }
    }
    if (!impl->conns.empty()) {
        try {
            co_await with_timeout(impl->all_done.wait(), impl->opts.shutdown_grace);
        } catch (const TimeoutError&) {
            // The grace time is over: whatever is left is cancelled whatever its phase, and its
            // socket closed.
            for (auto& s : impl->snapshot()) {
                s->cancel_signal().emit(asio::cancellation_type::terminal);
                s->close_socket();
            }
        }
        // Cancelled coroutines still have to unwind, and only their handlers empty the list, so
        // this waits for the last of them.
        if (!impl->conns.empty()) co_await impl->all_done.wait();
    }
    server_log(LogLevel::INFO, "Finished server");
}

}  // namespace velmora::net
