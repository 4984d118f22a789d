// Loopback load of a small JSON route. The server runs on its one loop
// thread, as in the program; the load comes from other threads, each
// connection sending its next request as soon as the previous answer has
// arrived (keep-alive). Prints requests per second and latency percentiles.
//
//     bench_http_small_json [connections=64] [seconds=10] [client_threads=4]
#include "net/loop.hpp"
#include "net/router.hpp"
#include "net/server.hpp"
#include "net/server_log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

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
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Client coroutines send one request at a time over their own sockets, while the server answers
// from its own loop thread. The main thread steers them with two atomic flags: one says whether
// latencies are recorded, the other tells every connection to finish. Each connection writes to
// its own Stats element without a lock, and main merges the elements only after the client threads
// have been joined. Shutdown runs in order: clients first, then the server while its loop still
// turns, then the loop.
struct Stats {
    std::vector<double> latencies_us;
    std::size_t errors = 0;
};

// Works on a lower-case copy, so the header name matches in any case, and the copy also ends in
// the null that strtoul needs. The 15 skips "content-length:" itself; strtoul then passes the
// space and stops at the line end, so "Content-Length: 42" gives 42. A head without the header
// counts as an empty body.
std::size_t content_length(std::string_view head) {
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const auto at = lower.find("content-length:");
    if (at == std::string::npos) return 0;
    return std::strtoul(lower.c_str() + at + 15, nullptr, 10);
}

// The flags and the Stats are held by reference across suspensions, so they must outlive the
// coroutine; main keeps them until the client threads are joined.
asio::awaitable<void> connection(std::uint16_t port, const std::atomic<bool>& measuring,
                                 const std::atomic<bool>& done, Stats& stats) {
    auto ex = co_await asio::this_coro::executor;
    tcp::socket socket(ex);
    co_await socket.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                  asio::use_awaitable);
    socket.set_option(tcp::no_delay(true));
    const std::string request = "GET /api/small HTTP/1.1\r\nHost: localhost\r\n\r\n";
    std::string buf;
    // The flag is looked at between requests only, so a request already sent is still read to its
    // end.
    while (!done) {
        const auto start = Clock::now();
        co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);
        // This may read past the blank line: head_end counts the bytes up to and including it,
        // while buf can already hold part or all of the body.
        const std::size_t head_end = co_await asio::async_read_until(socket, asio::dynamic_buffer(buf),
                                                                     "\r\n\r\n", asio::use_awaitable);
        // With a head of 120 bytes and a body of 42, total is 162; if buf holds 150 bytes, exactly
        // 12 more are read below.
        const std::size_t total = head_end + content_length(std::string_view(buf).substr(0, head_end));
        if (buf.size() < total)
            co_await asio::async_read(socket, asio::dynamic_buffer(buf),
                                      asio::transfer_exactly(total - buf.size()), asio::use_awaitable);
        // Errors count during the warm-up too, unlike latencies. The test needs the answer still
        // at the front of buf.
        if (!buf.starts_with("HTTP/1.1 200")) ++stats.errors;
        // Drops just this answer, so the next one starts at index 0 again.
        buf.erase(0, total);
        // What counts is the moment a request ends: one begun in the warm-up and answered after it
        // is recorded.
        if (measuring)
            stats.latencies_us.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int connections = argc > 1 ? std::atoi(argv[1]) : 64;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    const int client_threads = argc > 3 ? std::atoi(argv[3]) : 4;
    set_stderr_logging(false);

    net::Router router;
    router.get("/api/small", [](net::Request&) -> asio::awaitable<net::Response> {
        JsonObject body;
        body["ok"] = true;
        body["status"] = "ready";
        body["count"] = 42;
        co_return net::Response::json(body);
    });
    router.use([](net::Request& req, const net::Next& next) -> asio::awaitable<net::Response> {
        co_return co_await next(req);  // a pass-through guard, as the program always has one
    });

    net::EventLoop loop;
    net::Server server(loop.executor(), router);
    // Port 0 lets the system pick a free port; server.port() tells the clients which one.
    server.listen("127.0.0.1", 0);
    std::thread loop_thread([&] {
        // The guard keeps run() from returning while the server is idle, so the loop ends only
        // through the explicit stop below.
        auto work = asio::make_work_guard(loop.context());
        loop.run();
    });

    // One io_context per client thread, so the load side does not contend
    // on a shared queue.
    std::vector<std::unique_ptr<asio::io_context>> clients;
    for (int i = 0; i < client_threads; ++i) clients.push_back(std::make_unique<asio::io_context>(1));
    std::atomic<bool> measuring{false}, done{false};
    // Sized once and never resized, because the connections hold references to the elements.
    std::vector<Stats> stats(static_cast<std::size_t>(connections));
    // Connections are dealt out in turn: with 64 of them and 4 contexts each gets 16, and number 5
    // goes to context 1. They are spawned before the threads start, since run() on a context
    // without work returns at once.
    for (std::size_t i = 0; i < stats.size(); ++i)
        asio::co_spawn(*clients[i % clients.size()], connection(server.port(), measuring, done, stats[i]),
                       [](std::exception_ptr e) {
                           if (e) std::fprintf(stderr, "a connection failed\n");
                       });
    std::vector<std::thread> threads;
    for (auto& c : clients) threads.emplace_back([&c] { c->run(); });

    std::this_thread::sleep_for(std::chrono::seconds(1));  // warm-up
    measuring = true;
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    measuring = false;
    // The measured span is used for the rate, not the requested seconds, as a sleep can last
    // longer than asked.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // Each connection now ends after its current request; its context runs out of work, run()
    // returns and the join succeeds.
    done = true;
    for (auto& t : threads) t.join();

    std::vector<double> all;
    std::size_t errors = 0;
    for (auto& s : stats) {
        all.insert(all.end(), s.latencies_us.begin(), s.latencies_us.end());
        errors += s.errors;
    }
    std::sort(all.begin(), all.end());
    // Needs the sorted vector and rounds the index down: for 1000 samples p99 is 0.99 * 999 =
    // 989.01, so element 989.
    const auto pct = [&](double p) {
        return all.empty() ? 0.0 : all[static_cast<std::size_t>(p * (all.size() - 1))];
    };
    std::printf("connections %d, client threads %d, %.1f s\n", connections, client_threads, elapsed);
    std::printf("requests %zu, errors %zu, %.0f req/s\n", all.size(), errors, all.size() / elapsed);
    std::printf("latency us: p50 %.0f, p90 %.0f, p99 %.0f, p99.9 %.0f, max %.0f\n", pct(0.5), pct(0.9),
                pct(0.99), pct(0.999), all.empty() ? 0.0 : all.back());

    // stop() runs on the loop thread while main waits for it. Stopping the loop first would leave
    // nothing to resume the coroutine, and get() would never return.
    asio::co_spawn(loop.executor(), server.stop(), asio::use_future).get();
    loop.stop();
    loop_thread.join();
    return errors == 0 ? 0 : 1;
}
