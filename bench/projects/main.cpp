// Two measurements of the project store on a temporary folder:
//  1. GET /api/projects over loopback with 200 projects of 20 works each and
//     2,000 stored documents (200 canvases, 1,800 texture documents), then
//     the listing's text made directly and the 2,000 summaries it reads;
//  2. duplicating a project whose canvas has 5,000 tiles, beside `cp -al`
//     of the same tile folder.
// Prints the median and the slowest run of each.
//
//     bench_projects [runs=25] [all|listing|duplicate]
#include "core/atomic_write.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "net/loop.hpp"
#include "net/router.hpp"
#include "net/server.hpp"
#include "net/server_log.hpp"
#include "projects/projects.hpp"
#include "projects/routes/routes.hpp"
#include "shared/shared.hpp"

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
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace velmora;
namespace fs = std::filesystem;
using tcp = boost::asio::ip::tcp;
using Steady = std::chrono::steady_clock;

// CPU time of the calling thread, in milliseconds: on a loaded machine the
// wall time also counts the waits for a core.
double thread_cpu_ms() {
    // Whole seconds become thousands of milliseconds and nanoseconds their fraction: 2 s and
    // 500,000 ns give 2000.5. Only the difference between two readings on the same thread means
    // anything.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double ms_since(Steady::time_point t0) {
    return std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
}

// Takes its samples by value, so sorting leaves the caller's vector in run order. The vector must
// not be empty, which the minimum run count in main ensures. With 25 runs the median is ms[12];
// with 10 it is ms[5], the upper of the two middle values.
void report(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s median %8.2f ms   max %8.2f ms   (%zu runs)\n", what, ms[ms.size() / 2], ms.back(), ms.size());
}

// The single layer has no tiles. bench_duplicate adds them to layers[0] afterwards, so that entry
// has to stay.
JsonObject doc_meta() {
    JsonObject layer;
    layer["id"] = 1;
    layer["fill"] = "#ffffff";
    JsonObject meta;
    meta["frame"] = JsonObject{{"w", 2048}, {"h", 2048}};
    meta["layers"] = JsonArray{layer};
    return meta;
}

// 200 projects with 20 works each; one canvas and nine texture documents each.
void fill_listing(shared::Shared& store, const fs::path& root) {
    JsonArray items;
    const JsonObject meta = doc_meta();
    for (int p = 0; p < 200; ++p) {
        // This id ties the listing entry to its canvas and texture documents, whose names are
        // built from it below.
        const std::string id = random_hex(10);
        JsonObject works;
        // With w below 20 and projects 100 apart, no two works share a time: p = 3 and w = 7 give
        // 1.7e9 + 307.
        for (int w = 0; w < 20; ++w) works["models/body" + std::to_string(w) + ".glb"] = 1.7e9 + p * 100 + w;
        JsonObject scene = projects::_empty_scene3d();
        scene["works"] = std::move(works);
        JsonObject it;
        it["id"] = id;
        it["name"] = "Project " + std::to_string(p);
        it["doc"] = "canvas~" + id;
        it["created"] = 1.7e9;
        it["modified"] = 1.7e9 + p;
        it["scene3d"] = std::move(scene);
        items.push_back(std::move(it));
        store.put_doc("canvas~" + id, meta, nullptr, "bench");
        for (int u = 0; u < 9; ++u)
            store.put_doc("uv~" + id + "~h" + std::to_string(u), meta,
                          JsonObject{{"model", "models/body" + std::to_string(u) + ".glb"}}, "bench");
    }
    JsonWriteOptions opts;
    opts.indent = 1;
    // The listing is written straight to the file, past Projects, so bench_listing fills the
    // folder before it constructs Projects on it.
    atomic_write_json(root / "projects.json", items, opts);
}

// Opens a new connection for each call, so a timed call includes the connect. The answer comes
// back raw, status line and headers included. The end of the stream arrives as an error in `ec`,
// which keeps the read from throwing.
std::string http_get(std::uint16_t port, const std::string& target) {
    boost::asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    boost::asio::write(s, boost::asio::buffer(req));
    std::string buf;
    boost::system::error_code ec;
    boost::asio::read(s, boost::asio::dynamic_buffer(buf), ec);  // to the end: Connection: close
    return buf;
}

void bench_listing(int runs) {
    // The inner block destroys the store, server and loop before remove_all deletes the folder
    // they work on.
    const fs::path root = fs::temp_directory_path() / ("velmora-bench-" + random_hex(8));
    {
        shared::Shared store(root / "shared");
        fill_listing(store, root / "shared");
        projects::Projects projects(root / "shared", store);
        net::Router router;
        projects::register_project_routes(router, {projects, [](Json) {}});
        net::EventLoop loop;
        net::Server server(loop.executor(), router, {});
        // Port 0 lets the system choose a free port; server.port() gives the chosen one to the
        // client below.
        server.listen("127.0.0.1", 0);
        std::thread t([&] {
            // Without the guard, run() could return as soon as the loop had nothing pending, and
            // later requests would get no answer.
            auto guard = boost::asio::make_work_guard(loop.context());
            loop.run();
        });
        const std::uint16_t port = server.port();
        // This request is not timed, so work done only on a first request stays out of the
        // samples. The printed size counts the headers too.
        const std::string first = http_get(port, "/api/projects");
        std::printf("listing answer: %zu bytes, %zu documents\n", first.size(), store.list_docs().size());
        std::vector<double> http_ms, direct_ms, direct_cpu_ms;
        for (int i = 0; i < runs; ++i) {
            const auto t0 = Steady::now();
            http_get(port, "/api/projects");
            http_ms.push_back(ms_since(t0));
        }
        for (int i = 0; i < runs; ++i) {
            const auto t0 = Steady::now();
            // The CPU reading starts after the wall clock and ends before it, so both samples
            // cover the same call. The call runs on this thread, without HTTP, and work handed to
            // other threads would not show in the CPU time.
            const double c0 = thread_cpu_ms();
            projects.list_json();
            direct_cpu_ms.push_back(thread_cpu_ms() - c0);
            direct_ms.push_back(ms_since(t0));
        }
        std::vector<double> summaries_ms;
        const std::vector<std::string> names = store.list_docs();
        // The views point into the strings of `names`, which must stay alive and unchanged while
        // they are used.
        const std::vector<std::string_view> views(names.begin(), names.end());
        for (int i = 0; i < runs; ++i) {
            const double c0 = thread_cpu_ms();
            store.doc_summaries(views);
            summaries_ms.push_back(thread_cpu_ms() - c0);
        }
        // stop() runs on the loop's thread while this one waits for it. The loop must still be
        // running here: stopped first, it would never finish the coroutine and get() would block
        // forever. The join then comes before the loop goes out of scope.
        boost::asio::co_spawn(loop.executor(), server.stop(), boost::asio::use_future).get();
        loop.stop();
        t.join();
        report("GET /api/projects (200 x 20 works, 2000 docs)", http_ms);
        report("Projects::list_json (answer text), same data", direct_ms);
        report("Projects::list_json, CPU time of the thread", direct_cpu_ms);
        report("of which 2000 summaries, CPU time", summaries_ms);
    }
    fs::remove_all(root);
}

void bench_duplicate(int runs) {
    const fs::path root = fs::temp_directory_path() / ("velmora-bench-" + random_hex(8));
    {
        shared::Shared store(root / "shared");
        JsonArray pairs;
        for (int i = 0; i < 5000; ++i) {
            const std::string key = "canvas~src:t" + std::to_string(i);
            // Contents repeat every 26 tiles: tiles 1 and 27 both hold 200 times "b". The keys all
            // differ.
            store.put_tile(key, std::string(200, static_cast<char>('a' + i % 26)));
            pairs.push_back(JsonArray{i, JsonString(key)});
        }
        JsonObject meta = doc_meta();
        meta["layers"].as_array()[0].as_object()["tiles"] = std::move(pairs);
        store.put_doc("canvas~src", meta, nullptr, "bench");
        atomic_write_json(root / "shared/projects.json",
                          parse(R"([{"id": "src", "name": "Big", "doc": "canvas~src", "created": 1, "modified": 1}])"));
        projects::Projects projects(root / "shared", store);
        std::vector<double> dup_ms, cp_ms;
        const std::string from = (root / "shared/tiles/canvas~src").string();
        for (int i = 0; i < runs; ++i) {
            auto t0 = Steady::now();
            // Each run duplicates the same source, and nothing here removes the copies until the
            // end, so later runs work on a fuller store.
            projects.duplicate("src");
            dup_ms.push_back(ms_since(t0));
            const std::string to = (root / ("cp" + std::to_string(i))).string();
            t0 = Steady::now();
            // -l makes hard links instead of copying data, which requires source and target on one
            // file system; both lie under `root`. The time includes starting a shell and cp.
            if (std::system(("cp -al '" + from + "' '" + to + "'").c_str()) != 0) std::printf("cp -al failed\n");
            cp_ms.push_back(ms_since(t0));
        }
        report("duplicate, canvas of 5000 tiles", dup_ms);
        report("cp -al of the same tile folder", cp_ms);
    }
    fs::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and becomes 3, so report gets samples to sort.
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 25;
    const std::string what = argc > 2 ? argv[2] : "all";
    set_stderr_logging(false);
    // Each test excludes the other benchmark's name, so "all" runs both. Duplication is capped at
    // 10 runs.
    if (what != "duplicate") bench_listing(runs);
    if (what != "listing") bench_duplicate(std::min(runs, 10));
    return 0;
}
