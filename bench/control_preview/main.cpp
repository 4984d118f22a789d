// The control preview's cache hit for a 1024 × 1024 RGBA canvas: POST
// /api/control/preview over loopback against the stand-in engine, one miss
// filling the cache first, then the median of `hits` hits. Beside it, in the
// same run, Pillow composing the same picture (peer.py: decode, flatten on
// white, PNG level 1) with Debian's /usr/bin/python3.
//
//     bench_control_preview [hits=50]
#include "comfy/client/client.hpp"
#include "config/settings.hpp"
#include "controls/routes/routes.hpp"
#include "core/base64.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "downloads/downloads.hpp"
#include "library/library.hpp"
#include "net/http_client.hpp"
#include "net/server_fixture.hpp"
#include "support/engine_standin/engine_standin.hpp"
#include "workflows/registry/registry.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace velmora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stand-in's catalogue with the engine's own Canny node.
standin::Script canny_script() {
    standin::Script s = standin::Script::defaults();
    // Starts from a copy of the VAEDecode entry, so the fields not replaced below keep the shape
    // of a real catalogue entry.
    JsonObject canny = s.catalogue.at("VAEDecode").as_object();
    canny["name"] = "Canny";
    canny["input"] = parse(R"({"required": {"image": ["IMAGE"], "low_threshold": ["FLOAT", {}],
                                             "high_threshold": ["FLOAT", {}]}})");
    canny["input_order"] = parse(R"({"required": ["image", "low_threshold", "high_threshold"]})");
    s.catalogue["Canny"] = std::move(canny);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number and max lifts that to 1, so the median below always
    // has a sample: "abc" means 1 hit, no argument means 50.
    const int hits = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    set_stderr_logging(false);
    const fs::path dir = fs::temp_directory_path() / ("velmora-bench-" + random_hex(8));
    fs::create_directories(dir);
    const fs::path peer = fs::path(VELMORA_BENCH_DIR) / "peer.py";
    // The quotes keep a path with spaces in one piece, and the shell's redirect turns the script's
    // standard output into pillow.txt.
    const std::string command = "/usr/bin/python3 '" + peer.string() + "' '" + dir.string() + "' " +
                                std::to_string(hits) + " > '" + (dir / "pillow.txt").string() + "'";
    // system() waits for the script, so both files are complete before they are read and Python
    // takes no processor time from the hits.
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "peer.py failed\n");
        return 1;
    }
    const double pillow_ms = std::atof(read_file(dir / "pillow.txt").c_str());
    const std::string canvas = read_file(dir / "canvas.png");

    // The preview cache lies in the data folder: the benchmark's own, and no
    // engine folder of the studio's.
    ::setenv("VELMORA_DATA_DIR", dir.c_str(), 1);
    config::Settings settings;
    settings.comfy_managed = false;
    net::Router router;
    net::test::ServerFixture server(router);
    // Declared empty out here because the routes and the teardown use them after the coroutine
    // that fills them has ended.
    std::unique_ptr<net::HttpClient> http;
    std::unique_ptr<standin::EngineStandin> engine;
    std::unique_ptr<comfy::ComfyClient> client;
    std::unique_ptr<workflows::WorkflowRegistry> registry;
    std::unique_ptr<library::Library> lib;
    std::unique_ptr<downloads::Downloads> queue;
    // This has to be finished before the routes are registered, since the registration
    // dereferences the pointers set here.
    server.on_loop([&]() -> asio::awaitable<void> {
        const auto ex = server.executor();
        http = std::make_unique<net::HttpClient>(ex);
        engine = std::make_unique<standin::EngineStandin>(ex, std::nullopt, canny_script());
        engine->start();
        client = std::make_unique<comfy::ComfyClient>(*http, ex, engine->url());
        registry = std::make_unique<workflows::WorkflowRegistry>(*client, settings);
        lib = std::make_unique<library::Library>(dir / "lib");
        // Canny needs no weights: the queue is never handed a file.
        queue = std::make_unique<downloads::Downloads>(*client, nullptr, nullptr, nullptr, *http, ex);
        // The wait after this polls every 2 ms and leaves the loop free in between; without it the
        // first post could meet a client that is still offline.
        client->start();
        while (!client->online()) co_await net::sleep_for(std::chrono::milliseconds(2));
    }());
    controls::register_control_routes(router, controls::ControlRoutesDeps{
                                                  .comfy = *client,
                                                  .library = *lib,
                                                  .workflows = *registry,
                                                  .settings = settings,
                                                  .downloads = *queue,
                                              });

    // Built once, so encoding the canvas to base64 is not part of any timed request.
    const std::string body = dumps(
        JsonObject{{"image_data", "data:image/png;base64," + base64_encode(canvas)}, {"type", "canny"}});
    net::test::Client connection(server.port());
    const auto post = [&] {
        connection.send("POST", "/api/control/preview", {{"Content-Type", "application/json"}}, body);
        return connection.read();
    };
    const net::test::Reply miss = post();
    // A "cached" key here would mean that the cache was already filled. The status is tested
    // first, so the body of a failed reply is not parsed.
    if (miss.status != 200 || parse(miss.body).as_object().contains("cached")) {
        std::fprintf(stderr, "the first preview failed: %d %s\n", miss.status,
                     miss.body.substr(0, 200).c_str());
        return 1;
    }
    std::vector<double> ms;
    for (int i = 0; i < hits; ++i) {
        const auto start = Clock::now();
        const net::test::Reply hit = post();
        // The clock is read before the reply is parsed, so the check below adds nothing to the
        // sample.
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (hit.status != 200 || !parse(hit.body).as_object().contains("cached")) {
            std::fprintf(stderr, "preview %d was no cache hit: %d\n", i, hit.status);
            return 1;
        }
    }
    std::sort(ms.begin(), ms.end());
    // Takes the upper middle for an even count: 50 hits give ms[25], the 26th smallest.
    const double hit_ms = ms[ms.size() / 2];
    std::printf("1024 x 1024 RGBA canvas, %zu-byte PNG, median of %d\n", canvas.size(), hits);
    std::printf("preview cache hit (POST over loopback)  %.3f ms\n", hit_ms);
    std::printf("Pillow decode + flatten + PNG level 1   %.3f ms\n", pillow_ms);
    // Below 1 the cache hit is the faster one: 2 ms against 40 ms prints 0.05.
    std::printf("ratio                                   %.2f\n", hit_ms / pillow_ms);

    // Both stops are awaited while the loop still runs. The objects then go in reverse order of
    // need: the registry and the queue before the client they were built on, and the HTTP client
    // last.
    server.on_loop([&]() -> asio::awaitable<void> {
        co_await client->stop();
        co_await engine->stop();
        registry.reset();
        queue.reset();
        client.reset();
        engine.reset();
        http.reset();
    }());
    server.stop();
    fs::remove_all(dir);
    return 0;
}
