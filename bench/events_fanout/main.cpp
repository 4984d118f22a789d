// Event fan-out through the real /api/ws route and hub: N WebSocket clients
// on loopback, one of which never reads (a small receive buffer, so its
// socket really stalls), and a publisher on the server's loop that
// broadcasts E events at a steady pace. Each event carries its send time;
// the healthy clients note when it arrives. Prints the delivery delay
// (median, 99th percentile, maximum), what the healthy clients lost, and
// whether the silent client was cut off.
//
//     bench_events_fanout [clients=100] [events=1000] [pad_bytes=512] [interval_us=2000]
#include "app/events.hpp"
#include "app/ws_route.hpp"
#include "core/log.hpp"
#include "net/loop.hpp"
#include "net/router.hpp"
#include "net/server.hpp"
#include "net/server_log.hpp"
#include "net/tasks.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace velmora;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

// One thread runs the server's loop, where the hub and the publisher work, and four threads run
// the clients' io_context; events pass between the two sides over loopback sockets. Main waits
// until all clients are greeted, starts the publisher and blocks until it returns. Each healthy
// client fills its own ClientStats, which main merges after the clients have ended or the wait has
// run out. Send and arrival times come from the same steady clock in the same process, so their
// difference is a true delay.
std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch())
        .count();
}

// One per healthy client. `seen` is indexed by the event's sequence number, and an entry still
// false at the end counts as a lost event.
struct ClientStats {
    std::vector<double> delays_us;
    std::vector<bool> seen;
    bool hello = false;
    // Set when the read loop is left, whether by "done" or by a read error.
    bool ended = false;
};

// A healthy client: reads every message, notes the delay of each event.
asio::awaitable<void> healthy_client(std::uint16_t port, int events, ClientStats& stats,
                                     std::atomic<int>& greeted) {
    auto ex = co_await asio::this_coro::executor;
    websocket::stream<tcp::socket> ws(ex);
    co_await ws.next_layer().async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                           asio::use_awaitable);
    co_await ws.async_handshake("localhost", "/api/ws", asio::use_awaitable);
    // Sized before the first read, because `at(seq)` below throws for an index outside it.
    stats.seen.assign(static_cast<std::size_t>(events), false);
    beast::flat_buffer buffer;
    for (;;) {
        // as_tuple hands back a closed connection as an error code instead of an exception, so the
        // coroutine still reaches the lines that mark it as ended.
        auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (ec) break;
        // Taken before the copy and the parsing, so a message's own decoding is not in its delay.
        const std::int64_t arrived = now_ns();
        const std::string text = beast::buffers_to_string(buffer.data());
        // Reads append to the buffer; without this the next text would begin with the old message.
        buffer.consume(buffer.size());
        const Json m = parse(text);
        const auto& type = m.at("type").as_string();
        if (type == "hello") {
            stats.hello = true;
            // Atomic, because the clients run on four threads and main polls the count.
            ++greeted;
            continue;
        }
        if (type == "done") break;
        if (type != "bench") continue;
        const auto seq = static_cast<std::size_t>(m.at("seq").as_int64());
        stats.seen.at(seq) = true;
        // Nanoseconds to microseconds: a gap of 1500000 ns is stored as 1500.0.
        stats.delays_us.push_back(static_cast<double>(arrived - m.at("t").as_int64()) / 1000.0);
    }
    stats.ended = true;
    boost::system::error_code ignored;
    ws.next_layer().close(ignored);
}

// The silent client: greeted, then never reads again.
asio::awaitable<void> silent_client(std::uint16_t port, std::shared_ptr<websocket::stream<tcp::socket>>& keep,
                                    std::atomic<int>& greeted) {
    auto ex = co_await asio::this_coro::executor;
    // The caller's pointer keeps the stream open after this coroutine ends. A local stream would
    // close its socket, and the server would see a lost client rather than a stalled one.
    keep = std::make_shared<websocket::stream<tcp::socket>>(ex);
    auto& ws = *keep;
    co_await ws.next_layer().async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                           asio::use_awaitable);
    // A small buffer fills after a few events, so the server's writes soon back up.
    const int small = 4096;
    ::setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    co_await ws.async_handshake("localhost", "/api/ws", asio::use_awaitable);
    beast::flat_buffer buffer;
    co_await ws.async_read(buffer, asio::use_awaitable);  // the greeting
    ++greeted;
}

// Takes the lower rank without interpolating: for 1000 values and p = 0.99, k is 989.01 cut to
// 989. nth_element reorders the caller's vector, so its order means nothing afterwards. An empty
// vector gives 0.
double percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

}  // namespace

int main(int argc, char** argv) {
    const int clients = argc > 1 ? std::atoi(argv[1]) : 100;
    const int events = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int pad = argc > 3 ? std::atoi(argv[3]) : 512;
    const int interval_us = argc > 4 ? std::atoi(argv[4]) : 2000;
    set_stderr_logging(false);

    net::EventLoop loop;
    app::EventHub hub;
    net::Router router;
    // Everyone is allowed in, and status and jobs are empty, so the callbacks add next to no work.
    app::register_ws_route(router, app::WsEventsDeps{.hub = hub,
                                                     .allowed = [](auto, auto) { return true; },
                                                     .lan_ips = [] { return std::vector<std::string>{}; },
                                                     .status = [] { return Json(JsonObject{}); },
                                                     .jobs = [] { return Json(JsonArray{}); }});
    net::Server server(loop.executor(), router);
    // Port 0 lets the system pick a free port, which the clients get from server.port().
    server.listen("127.0.0.1", 0);
    std::thread server_thread([&] {
        // Without the guard run() could return in a moment with nothing pending.
        auto guard = asio::make_work_guard(loop.context());
        loop.run();
    });

    asio::io_context client_io;
    // One fewer than `clients`, for the silent one. It is never resized, because the coroutines
    // hold references to its elements.
    std::vector<ClientStats> stats(static_cast<std::size_t>(clients - 1));
    std::atomic<int> greeted{0};
    std::shared_ptr<websocket::stream<tcp::socket>> silent;
    for (auto& s : stats)
        asio::co_spawn(client_io, healthy_client(server.port(), events, s, greeted), asio::detached);
    asio::co_spawn(client_io, silent_client(server.port(), silent, greeted), asio::detached);
    std::vector<std::thread> client_threads;
    // The threads start after the coroutines are spawned; run() on an io_context without work
    // would return at once.
    for (int t = 0; t < 4; ++t) client_threads.emplace_back([&] { client_io.run(); });
    while (greeted.load() < clients) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // All clients have read their greeting by now, so none is still connecting when publishing
    // begins.
    const std::string padding(static_cast<std::size_t>(pad), 'x');
    const auto publish = [&]() -> asio::awaitable<std::size_t> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        auto next = SteadyClock::now();
        for (int i = 0; i < events; ++i) {
            hub.broadcast(JsonObject{{"type", "bench"}, {"seq", i}, {"t", now_ns()}, {"pad", padding}});
            // Counts from the planned time, not from now, so a late wake-up does not shift the
            // later events: at 2000 us, event 500 is due 1 s after the start.
            next += std::chrono::microseconds(interval_us);
            timer.expires_at(next);
            co_await timer.async_wait(asio::use_awaitable);
        }
        // Let the queues drain, then tell the healthy clients to stop.
        co_await net::sleep_for(std::chrono::milliseconds(200));
        hub.broadcast(JsonObject{{"type", "done"}});
        // Read here so that the hub is asked on its own loop's thread.
        co_return hub.client_count();
    };
    const auto started = SteadyClock::now();
    // get() blocks until the coroutine is done, which keeps the locals it captured by reference
    // alive, and passes on an exception thrown in it.
    const std::size_t registered_at_end = asio::co_spawn(loop.executor(), publish(), asio::use_future).get();
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();

    // At most 1000 waits of 10 ms, about 10 s, so a client that never ends can't hang the run.
    for (int tries = 0; tries < 1000; ++tries) {
        if (std::all_of(stats.begin(), stats.end(), [](const ClientStats& s) { return s.ended; })) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<double> all;
    std::size_t lost = 0;
    for (const auto& s : stats) {
        all.insert(all.end(), s.delays_us.begin(), s.delays_us.end());
        // Counted per client and event: two clients missing three events each make 6.
        lost += static_cast<std::size_t>(std::count(s.seen.begin(), s.seen.end(), false));
    }
    const std::size_t delivered = all.size();
    const double median = percentile(all, 0.5);
    const double p99 = percentile(all, 0.99);
    const double max = all.empty() ? 0 : *std::max_element(all.begin(), all.end());

    std::printf("clients %d (1 silent), events %d, pad %d B, interval %d us, publishing took %.2f s\n",
                clients, events, pad, interval_us, seconds);
    std::printf("healthy deliveries %zu of %zu, lost %zu\n", delivered,
                static_cast<std::size_t>(clients - 1) * static_cast<std::size_t>(events), lost);
    std::printf("delivery delay: median %.1f us, p99 %.1f us, max %.1f us\n", median, p99, max);
    // With 100 clients, 99 still registered is taken to mean that only the silent one is gone.
    std::printf(
        "registered at the end: %zu (the silent client %s)\n", registered_at_end,
        registered_at_end == static_cast<std::size_t>(clients) - 1 ? "was cut off" : "is still registered");

    // The stop runs on the server's loop, so it has to finish before that loop is stopped below.
    asio::co_spawn(loop.executor(), server.stop(), asio::use_future).get();
    // Makes run() return in all four threads even with reads pending; without it the joins could
    // wait forever.
    client_io.stop();
    for (auto& t : client_threads) t.join();
    loop.stop();
    server_thread.join();
    // The median is in microseconds, so the run passes with no lost event and a median under 5 ms.
    // The silent client's fate does not change the exit code.
    return lost == 0 && median < 5000 ? 0 : 1;
}
