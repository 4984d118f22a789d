// The catalog listing against the stand-in engine: 500 installed model files
// and 50 leftovers. Prints the median latency (of `requests` requests on one
// keep-alive connection) of a full computation (the index revision raised
// before each), of an answer from the memo, and of GET /api/status.
//
//     bench_catalog_route [requests=200]
#include "app/registry_index_view.hpp"
#include "app/route_deps.hpp"
#include "app/state.hpp"
#include "app/status_routes.hpp"
#include "comfy/client/client.hpp"
#include "comfy_manager/comfy_manager.hpp"
#include "config/settings.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "downloads/downloads.hpp"
#include "model_index/model_index.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "net/router.hpp"
#include "net/server.hpp"
#include "net/tasks.hpp"
#include "support/engine_standin/engine_standin.hpp"
#include "updater/updater_slot.hpp"
#include "workflows/registry/registry.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace velmora;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// One blocking keep-alive connection.
class Connection {
public:
    // Connects at once and blocks until that is done, so the server must already be listening.
    // no_delay sends small requests without waiting to fill a packet, which would otherwise
    // distort the latencies.
    explicit Connection(std::uint16_t port) : socket_(io_) {
        socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        socket_.set_option(tcp::no_delay(true));
    }
    // The answer's body; exits on anything but 200.
    std::string get(const std::string& path) {
        // HTTP/1.1 keeps a connection open unless told otherwise, so no Connection header is
        // needed.
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        asio::write(socket_, asio::buffer(request));
        // Returns the length of the headers including the blank line, but the buffer may already
        // hold part of the body after them.
        const std::size_t head = asio::read_until(socket_, asio::dynamic_buffer(buf_), "\r\n\r\n");
        // Header names may come in any letter case, so the search runs on a lower-case copy and
        // the body stays as it was.
        std::string lower = buf_.substr(0, head);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        const auto at = lower.find("content-length:");
        // 15 is the length of "content-length:", and strtoul skips the space after it. With 120
        // header bytes and a length of 500 the total is 620; without the header the body counts as
        // empty.
        const std::size_t total =
            head + (at == std::string::npos ? 0 : std::strtoul(lower.c_str() + at + 15, nullptr, 10));
        // Reads just what is missing: with 400 of 620 bytes in the buffer, another 220. Asking for
        // more would block, as the server has nothing further to send.
        if (buf_.size() < total)
            asio::read(socket_, asio::dynamic_buffer(buf_), asio::transfer_exactly(total - buf_.size()));
        if (!buf_.starts_with("HTTP/1.1 200")) {
            std::fprintf(stderr, "%s failed: %s\n", path.c_str(), buf_.substr(0, head).c_str());
            std::exit(1);
        }
        std::string body = buf_.substr(head, total - head);
        // Removes this answer so that the next call finds its own status line at the start of the
        // buffer.
        buf_.erase(0, total);
        return body;
    }

private:
    // Declared before the socket because the socket is built on it and has to be destroyed first.
    asio::io_context io_;
    tcp::socket socket_;
    std::string buf_;
};

// Runs before() outside the measured time. n must be at least 1, and for an even n the upper of
// the two middle values is returned: with 200 requests, index 100 of the sorted times.
double median_ms(int n, const std::function<void()>& before, const std::function<void()>& request) {
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        before();
        const auto start = Clock::now();
        request();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 200;
    // Keeps log output from adding to the measured times.
    set_stderr_logging(false);
    // The random suffix gives each run a directory of its own, which matters because it is deleted
    // at the end.
    const fs::path dir = fs::temp_directory_path() / ("velmora-bench-" + random_hex(8));
    fs::create_directories(dir / "loras");
    // The files differ in size, from 100 to 149 bytes.
    for (int i = 0; i < 50; ++i)
        std::ofstream(dir / "loras" / ("leftover_" + std::to_string(i) + ".safetensors.part"))
            << std::string(100 + i, 'x');

    standin::Script script = standin::Script::defaults();
    JsonArray unets, loras;
    for (int i = 0; i < 250; ++i) unets.emplace_back("bench\\model_" + std::to_string(i) + ".safetensors");
    for (int i = 0; i < 250; ++i) loras.emplace_back("styles/lora_" + std::to_string(i) + ".safetensors");
    // Builds a node class with one required input whose choices are the given files, which is how
    // the model names enter the engine's node catalogue.
    const auto loader = [](const char* input, JsonArray files) {
        JsonObject required;
        required[input] = JsonArray{std::move(files), JsonObject{}};
        return JsonObject{{"input", JsonObject{{"required", required}}}};
    };
    script.catalogue["UNETLoader"] = loader("unet_name", unets);
    script.catalogue["LoraLoaderModelOnly"] = loader("lora_name", loras);
    // Points the engine's loras folder at the temporary directory, where the leftovers lie.
    script.folder_paths = JsonObject{{"loras", JsonArray{JsonArray{(dir / "loras").string()}, JsonArray{}}}};

    net::EventLoop loop;
    app::State s;
    net::Router router;
    // The work guard keeps run() from returning while the loop has nothing to do. The thread
    // therefore ends only through loop.stop().
    std::thread loop_thread([&] {
        auto work = asio::make_work_guard(loop.context());
        loop.run();
    });
    // Runs a coroutine on the loop thread and blocks the caller until it is done, passing on any
    // exception. Calling it from the loop thread itself would deadlock.
    const auto on_loop = [&](auto coro) {
        return asio::co_spawn(loop.executor(), std::move(coro), asio::use_future).get();
    };
    std::unique_ptr<standin::EngineStandin> engine;
    // The services are made in order of dependence, since later ones take references or pointers
    // to earlier ones and the client needs the engine's address. The lambda object lives until the
    // end of the whole statement, including the wait, so its captures stay valid while the
    // coroutine is suspended.
    on_loop([&]() -> asio::awaitable<void> {
        const auto ex = co_await asio::this_coro::executor;
        engine = std::make_unique<standin::EngineStandin>(ex, std::nullopt, script);
        engine->start();
        s.settings = std::make_shared<config::Settings>();
        s.http = std::make_shared<net::HttpClient>(ex);
        s.comfy = std::make_shared<comfy::ComfyClient>(*s.http, ex, engine->url());
        s.comfy_mgr = std::make_shared<comfy_manager::ComfyManager>(*s.settings, nullptr, s.http.get());
        s.index = std::make_shared<model_index::ModelIndex>(*s.comfy, dir, nullptr);
        s.index_view = std::make_shared<app::RegistryIndexView>(*s.index);
        s.workflows =
            std::make_shared<workflows::WorkflowRegistry>(*s.comfy, *s.settings, s.index_view.get());
        s.downloads =
            std::make_shared<downloads::Downloads>(*s.comfy, nullptr, nullptr, nullptr, *s.http, ex);
        s.updater = std::make_shared<updater::UpdaterSlot>(*s.settings);
        // Read before start(), because a change that came before the reading would go unnoticed
        // and the wait below would not end. Sleeping between checks leaves the loop free to do the
        // client's work.
        const auto before = s.comfy->system_revision();
        s.comfy->start();
        while (s.comfy->system_revision() == before) co_await net::sleep_for(std::chrono::milliseconds(5));
    }());
    // The routes go in once the services they refer to exist, as in the server.
    app::register_status_settings_routes(
        router,
        app::StatusRoutesDeps{*s.settings, *s.comfy, *s.comfy_mgr, *s.workflows, *s.updater, s._update_wake});
    catalog::register_catalog_routes(router, app::catalog_routes_deps(s));
    net::Server server(loop.executor(), router);
    // Port 0 lets the system choose a free port, so the real one can be read only after this call.
    server.listen("127.0.0.1", 0);

    Connection c(server.port());
    const std::string first = c.get("/api/catalog");
    c.get("/api/catalog");  // stored under the fetched node catalogue
    const auto nothing = [] {};
    // The revision is raised on the loop thread, where the services run, and on_loop waits for it,
    // so the change is in place before the clock starts.
    const double full = median_ms(
        requests,
        [&] {
            on_loop([&]() -> asio::awaitable<void> {
                ++s.index->revision;
                co_return;
            }());
        },
        [&] { c.get("/api/catalog"); });
    // The last request above was answered for the current revision and nothing raises it from here
    // on.
    const double hit = median_ms(requests, nothing, [&] { c.get("/api/catalog"); });
    // A yardstick for the cost of a plain request over the same connection; 0.2 ms for a hit
    // against 0.1 ms here would print a ratio of 2.00.
    const double status = median_ms(requests, nothing, [&] { c.get("/api/status"); });
    std::printf("catalog answer %zu bytes with %zu leftovers, %d requests each\n", first.size(),
                parse(first).at("partials").as_array().size(), requests);
    std::printf("full computation  median %.3f ms\n", full);
    std::printf("memo hit          median %.3f ms\n", hit);
    std::printf("GET /api/status   median %.3f ms (hit / status = %.2f)\n", status, hit / status);

    // Stops the server first so that no request reaches a service being shut down, then the
    // client, then the engine it talks to. The services are released on the loop thread while the
    // loop still runs.
    on_loop([&]() -> asio::awaitable<void> {
        co_await server.stop();
        co_await s.comfy->stop();
        co_await engine->stop();
        s = app::State();
        engine.reset();
    }());
    // The thread has to be joined before its object is destroyed, or the program would terminate.
    // The directory goes last, when nothing on the loop can still be using it.
    loop.stop();
    loop_thread.join();
    fs::remove_all(dir);
    return 0;
}
