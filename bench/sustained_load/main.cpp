// The optimised server's memory under a sustained mixed load (mixed_load.hpp)
// as built, beside a second server given mimalloc's default settings through
// the environment (MIMALLOC_LARGE_OS_PAGES=0, MIMALLOC_DECOMMIT_DELAY=25),
// both under the same load at the same time against one stand-in engine.
// Prints each server's resident memory every `sample_seconds` and its peak.
//
//     bench_sustained_load [seconds=300] [library_items=150] [sample_seconds=30]
#include "mixed_load.hpp"
#include "pictures.hpp"
#include "server_process.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace velmora::bench;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The servers are initialised by position, so name and env must stay the first two fields. The
// load thread updates `counts` while main prints from it.
struct Server {
    const char* name;
    std::vector<std::string> env;  // beyond the data folder and the engine
    std::uint16_t port = 0;
    std::unique_ptr<ChildProcess> process{};
    LoadCounts counts{};
    double peak_mb = 0;
};

// Called after the load threads are joined, so nothing is adding to the list while it is read.
void print_errors(const Server& s) {
    for (const auto& e : s.counts.first_errors) std::printf("  %s error: %s\n", s.name, e.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 300;
    const std::size_t library_items = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 150;
    const int sample_seconds = argc > 3 ? std::atoi(argv[3]) : 30;

    // The process id in the name keeps runs at the same time in separate folders.
    const fs::path work = fs::temp_directory_path() / ("velmora-sustained-" + std::to_string(getpid()));
    fs::create_directories(work);
    const Pictures pictures = make_pictures();

    const std::uint16_t engine_port = free_port();
    ChildProcess engine({VELMORA_ENGINE_EXE, "--host", "127.0.0.1", "--port", std::to_string(engine_port)},
                        {}, work / "engine.log");
    Server servers[] = {{"as built", {}},
                        {"defaults", {"MIMALLOC_LARGE_OS_PAGES=0", "MIMALLOC_DECOMMIT_DELAY=25"}}};
    for (Server& s : servers) {
        // The tag names both the data folder and the log, so the two servers share neither.
        const std::string tag = s.env.empty() ? "built" : "defaults";
        std::vector<std::string> env = s.env;
        env.push_back("VELMORA_DATA_DIR=" + (work / tag).string());
        env.push_back("VELMORA_COMFY_MANAGED=0");
        env.push_back("VELMORA_COMFY_URL=http://127.0.0.1:" + std::to_string(engine_port));
        s.port = free_port();
        s.process = std::make_unique<ChildProcess>(
            std::vector<std::string>{VELMORA_SERVER_EXE, "--server", "--host", "127.0.0.1", "--port",
                                     std::to_string(s.port)},
            env, work / (tag + ".log"));
    }

    const auto start = Clock::now();
    std::vector<std::thread> loads;
    for (Server& s : servers)
        loads.emplace_back([&s, &pictures, seconds, library_items] {
            const LoadPlan plan{s.port, Clock::now() + std::chrono::seconds(seconds), library_items};
            // An exception leaving a thread's function would end the whole program. Caught here,
            // it stops only this server's load, while the other load and the sampling go on.
            try {
                run_mixed_load(plan, pictures, s.counts);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s: the load stopped: %s\n", s.name, e.what());
            }
        });

    std::printf("%d s of mixed load, library held at %zu items; resident memory (MB):\n", seconds,
                library_items);
    std::printf("%8s  %10s  %10s  %6s  %12s\n", "time", servers[0].name, servers[1].name, "ratio",
                "answered");
    // Samples fall at multiples of the interval: 100 s sampled every 30 s gives rows at 30, 60 and
    // 90. Sleeping until a time counted from `start` keeps the cost of sampling from adding up as
    // drift.
    for (int t = sample_seconds; t <= seconds; t += sample_seconds) {
        std::this_thread::sleep_until(start + std::chrono::seconds(t));
        Memory m[2];
        // Both servers are read before anything is printed, so the two figures in a row lie close
        // together in time.
        for (int i = 0; i < 2; ++i) m[i] = memory_of(servers[i].process->pid());
        for (int i = 0; i < 2; ++i) servers[i].peak_mb = m[i].peak_mb;
        // The ratio is as built over defaults: 300 MB against 400 MB prints 0.75. A second reading
        // of zero prints 0.00 instead of dividing by it.
        std::printf("%6d s  %10.0f  %10.0f  %6.2f  %5llu/%-6llu\n", t, m[0].rss_mb, m[1].rss_mb,
                    m[1].rss_mb > 0 ? m[0].rss_mb / m[1].rss_mb : 0.0,
                    static_cast<unsigned long long>(servers[0].counts.answered.load()),
                    static_cast<unsigned long long>(servers[1].counts.answered.load()));
        // Output sent to a file or pipe is buffered in blocks; flushing shows each row as it is
        // taken.
        std::fflush(stdout);
    }
    // After the joins the counters no longer change, so the totals below are final.
    for (auto& l : loads) l.join();
    // Covers the time after the last row, such as the final 10 s of the 100 s example. It has to
    // run while the server processes still exist, hence before the reset below.
    for (Server& s : servers) s.peak_mb = std::max(s.peak_mb, memory_of(s.process->pid()).peak_mb);
    std::printf("%8s  %10.0f  %10.0f  %6.2f\n", "peak", servers[0].peak_mb, servers[1].peak_mb,
                servers[1].peak_mb > 0 ? servers[0].peak_mb / servers[1].peak_mb : 0.0);
    for (const Server& s : servers) {
        std::printf("%s: %llu requests answered, %llu errors, %llu library adds, %llu jobs done\n", s.name,
                    static_cast<unsigned long long>(s.counts.answered.load()),
                    static_cast<unsigned long long>(s.counts.errors.load()),
                    static_cast<unsigned long long>(s.counts.library_adds.load()),
                    static_cast<unsigned long long>(s.counts.jobs_done.load()));
        print_errors(s);
    }
    // The server objects go before the folder with their data and logs. A failed removal is put
    // into `ignored`, so it neither throws nor changes the exit status.
    for (Server& s : servers) s.process.reset();
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
