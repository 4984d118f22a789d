// A rescan of an installation whose files are all in the detection cache:
// sparse files in five engine folders (a fifth of them LoRAs), listed by the
// stand-in engine over loopback. Prints the refresh time, whether a
// detection was needed, whether model_index.json was rewritten, and the
// longest the event loop was kept from a 1 ms timer meanwhile (a request
// such as /api/status waits at most that long).
#include "comfy/client/client.hpp"
#include "core/atomic_write.hpp"
#include "model_index/model_index.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "net/timing.hpp"
#include "support/engine_standin/engine_standin.hpp"
#include "support/test_env.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace velmora;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    testing::TempDir dir;
    const auto models = dir.path() / "engine" / "ComfyUI" / "models";
    const char* folders[] = {"loras", "checkpoints", "diffusion_models", "text_encoders", "vae"};
    JsonObject folder_paths, cache;
    for (int i = 0; i < files; ++i) {
        const std::string folder = folders[i % 5];
        const auto path = models / folder / ("model_" + std::to_string(i) + ".safetensors");
        fs::create_directories(path.parent_path());
        { std::ofstream touch(path); }
        ::truncate(path.c_str(), 2'000'000'000);
        struct stat st {};
        ::stat(path.c_str(), &st);
        cache[path.string()] = JsonObject{{"v", 2}, {"kind", "lora"}, {"arch", "SDXL"}, {"dtype", "F16"},
                                          {"size", std::int64_t(st.st_size)},
                                          {"mtime", double(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9}};
    }
    for (auto f : model_index::ModelIndex::FOLDERS) folder_paths[f] = JsonArray{(models / f).string()};
    const auto data = dir.path() / "data";
    JsonWriteOptions ascii;
    ascii.ensure_ascii = true;
    atomic_write_json(data / "model_index.json", cache, ascii);
    const auto written = fs::last_write_time(data / "model_index.json");

    // The engine is another process in real use: the stand-in gets a loop
    // and thread of its own, so only the index's own work shows on ours.
    boost::asio::io_context engine_io;
    standin::EngineStandin engine(engine_io.get_executor());
    engine.script().folder_paths = folder_paths;
    engine.start();
    auto engine_work = boost::asio::make_work_guard(engine_io);
    std::thread engine_thread([&] { engine_io.run(); });

    boost::asio::io_context io;
    net::HttpClient http(io.get_executor());
    comfy::ComfyClient client(http, io.get_executor(), engine.url());
    client.start();
    net::run_awaitable(io, [&]() -> asio::awaitable<void> {
        while (!client.online()) co_await net::sleep_for(2ms);
    }());
    model_index::ModelIndexOptions options;
    options.app_dir = dir.path() / "app";
    model_index::ModelIndex index(client, data, nullptr, options);

    double refresh_s = 0, worst_stall_ms = 0;
    net::run_awaitable(io, [&]() -> asio::awaitable<void> {
        bool done = false;
        auto ticker = [&]() -> asio::awaitable<void> {
            while (!done) {
                const auto t0 = std::chrono::steady_clock::now();
                co_await net::sleep_for(1ms);
                const auto late = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() - 1.0;
                worst_stall_ms = std::max(worst_stall_ms, late);
            }
        };
        auto scan = [&]() -> asio::awaitable<void> {
            const auto t0 = std::chrono::steady_clock::now();
            co_await index.refresh();
            refresh_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            done = true;
        };
        std::vector<asio::awaitable<void>> both;
        both.push_back(ticker());
        both.push_back(scan());
        co_await net::wait_all(std::move(both));
        co_await client.stop();
    }());
    boost::asio::co_spawn(engine_io, engine.stop(), boost::asio::use_future).get();
    engine_work.reset();
    engine_thread.join();
    std::size_t detected = 0;
    for (const auto& [_, m] : index.items) detected += m->error.has_value();
    std::printf("files %zu  refresh %.3f s  records not from the cache %zu  model_index.json rewritten %s  "
                "longest loop stall %.1f ms\n",
                index.items.size(), refresh_s, detected,
                fs::last_write_time(data / "model_index.json") == written ? "no" : "yes", worst_stall_ms);
}
