// The workflow list with every local file's analysis cached: 300 saved
// text-to-image graphs in ten subfolders of a temporary workflow folder,
// the stand-in engine online. Beside it, in the same run, its peer: reading
// each of those files and parsing it with the kernel's JSON parser. Prints
// the first (cold) listing, the median and fastest repeat listing and read
// of all files, and their ratio.
#include "comfy/client/client.hpp"
#include "config/settings.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "net/timing.hpp"
#include "support/engine_standin/engine_standin.hpp"
#include "support/test_env.hpp"
#include "workflows/registry/registry.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace velmora;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::vector<fs::path> write_workflows(const fs::path& dir, int files) {
    std::vector<fs::path> out;
    DumpOptions indented;
    indented.indent = 2;
    for (int i = 0; i < files; ++i) {
        Json prompt = standin::txt2img_prompt(512 + 8 * (i % 16), 512, i);
        prompt.at("6").at("inputs").as_object()["text"] = "a lighthouse on a cliff at dusk, study " + std::to_string(i);
        const fs::path p = dir / ("set_" + std::to_string(i % 10)) / ("workflow_" + std::to_string(i) + ".json");
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << dumps(prompt, indented);
        out.push_back(p);
    }
    return out;
}

// The peer: every file read whole and parsed.
std::size_t read_and_parse(const std::vector<fs::path>& files) {
    std::size_t nodes = 0;
    for (const fs::path& p : files) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        nodes += parse(text.str()).as_object().size();
    }
    return nodes;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
    testing::TempDir dir;
    const std::vector<fs::path> paths = write_workflows(dir.path() / "workflows", files);

    // The engine is another process in real use: the stand-in gets a loop
    // and thread of its own, so only the registry's own work shows on ours.
    boost::asio::io_context engine_io;
    standin::EngineStandin engine(engine_io.get_executor());
    engine.start();
    auto engine_work = boost::asio::make_work_guard(engine_io);
    std::thread engine_thread([&] { engine_io.run(); });

    boost::asio::io_context io;
    net::HttpClient http(io.get_executor());
    comfy::ComfyClient client(http, io.get_executor(), engine.url());
    config::Settings settings;
    settings.workflow_dirs = {(dir.path() / "workflows").string()};
    workflows::WorkflowRegistry registry(client, settings);
    client.start();

    double cold_ms = 0;
    std::size_t listed = 0, ready = 0;
    std::vector<double> ours, peer;
    net::run_awaitable(io, [&]() -> asio::awaitable<void> {
        while (!client.online()) co_await net::sleep_for(2ms);
        auto t0 = Clock::now();
        co_await registry.list();
        cold_ms = ms_since(t0);
        for (int r = 0; r < rounds; ++r) {
            t0 = Clock::now();
            const JsonArray items = co_await registry.list();
            ours.push_back(ms_since(t0));
            listed = items.size();
            ready = std::size_t(std::count_if(items.begin(), items.end(), [](const Json& e) {
                const Json* v = e.as_object().if_contains("ready");
                return v && v->is_bool() && v->get_bool();
            }));
            t0 = Clock::now();
            if (read_and_parse(paths) == 0) std::abort();
            peer.push_back(ms_since(t0));
        }
        co_await client.stop();
    }());
    boost::asio::co_spawn(engine_io, engine.stop(), boost::asio::use_future).get();
    engine_work.reset();
    engine_thread.join();

    const double ours_median = median(ours), peer_median = median(peer);
    std::printf("files %d  listed %zu (ready %zu)  cold list %.1f ms\n", files, listed, ready, cold_ms);
    std::printf("repeat list: median %.2f ms, fastest %.2f ms\n", ours_median, *std::min_element(ours.begin(), ours.end()));
    std::printf("read + parse: median %.2f ms, fastest %.2f ms\n", peer_median, *std::min_element(peer.begin(), peer.end()));
    std::printf("ratio (medians) %.2f  (goal: at most 1.5)\n", ours_median / peer_median);
}
