// The tiles pack end to end: 512 tiles of 64 KiB asked for in one
// POST /api/shared/tiles over loopback, from the request to the last byte
// received. The client keeps nothing of the body, so the process's peak
// resident memory during the requests is the server's own use.
//
//   bench_shared_tiles [--benchmark_repetitions=5]
// Counters: pack_MiB (the body), rss_growth_MiB (peak resident memory over
// the resident memory before the requests), rss_growth_x (that over pack_MiB).
// The first repetition starts cold (no worker thread, no buffer yet).
#include "core/ids.hpp"
#include "net/loop.hpp"
#include "net/server.hpp"
#include "shared/routes/routes.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using velmora::Json;
using velmora::shared::Shared;

constexpr int TILES = 512;
constexpr std::size_t TILE_BYTES = 64 * 1024;

// Kilobytes of a line ("VmRSS:", "VmHWM:") of /proc/self/status.
long status_kb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field)) return std::atol(line.c_str() + field.size());
    return 0;
}

// Starts the peak resident memory again from the current one.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

class World {
public:
    World() : dir_(fs::temp_directory_path() / ("velmora-bench-" + velmora::random_hex(8))) {
        store_ = std::make_unique<Shared>(dir_ / "shared");
        keys_ = "{\"keys\":[";
        for (int i = 0; i < TILES; ++i) {
            const std::string key = "canvas:t" + std::to_string(i);
            store_->put_tile(key, velmora::random_bytes(TILE_BYTES));
            keys_ += (i ? ",\"" : "\"") + key + "\"";
        }
        keys_ += "]}";
        velmora::shared::register_shared_routes(router_, {*store_, [](Json) {}});
        server_ = std::make_unique<velmora::net::Server>(loop_.executor(), router_);
        server_->listen("127.0.0.1", 0);
        thread_ = std::thread([this] {
            auto guard = asio::make_work_guard(loop_.context());
            loop_.run();
        });
    }
    ~World() {
        loop_.stop();
        thread_.join();
        server_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // One pack request on a fresh connection; the body's size.
    std::size_t fetch_pack() {
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        socket.connect({asio::ip::make_address("127.0.0.1"), server_->port()});
        http::request<http::string_body> req{http::verb::post, "/api/shared/tiles", 11};
        req.set(http::field::host, "localhost");
        req.set(http::field::content_type, "application/json");
        req.body() = keys_;
        req.prepare_payload();
        http::write(socket, req);

        boost::beast::flat_buffer buffer;
        buffer.reserve(1 << 20);  // reads of 64 KiB rather than Beast's first 512 bytes
        http::response_parser<http::buffer_body> parser;
        parser.body_limit(boost::none);
        http::read_header(socket, buffer, parser);
        static char chunk[256 * 1024];
        std::size_t total = 0;
        while (!parser.is_done()) {
            parser.get().body().data = chunk;
            parser.get().body().size = sizeof chunk;
            boost::system::error_code ec;
            http::read(socket, buffer, parser, ec);
            if (ec && ec != http::error::need_buffer) throw boost::system::system_error(ec);
            total += sizeof chunk - parser.get().body().size;
        }
        return total;
    }

private:
    fs::path dir_;
    std::unique_ptr<Shared> store_;
    std::string keys_;
    velmora::net::EventLoop loop_;
    velmora::net::Router router_;
    std::unique_ptr<velmora::net::Server> server_;
    std::thread thread_;
};

void BM_pack_512_tiles_of_64k(benchmark::State& state) {
    static World world;
    // From before the first request: the worker pool's threads and every
    // buffer the server keeps count too.
    const long before_kb = status_kb("VmRSS:");
    reset_peak();
    world.fetch_pack();
    std::size_t bytes = 0;
    for (auto _ : state) bytes = world.fetch_pack();
    const double growth_mib = static_cast<double>(status_kb("VmHWM:") - before_kb) / 1024.0;
    const double pack_mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
    state.counters["pack_MiB"] = pack_mib;
    state.counters["rss_growth_MiB"] = growth_mib;
    state.counters["rss_growth_x"] = growth_mib / pack_mib;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_pack_512_tiles_of_64k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
