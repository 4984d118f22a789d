// A fast-mode model download resumed halfway from its ".part" file, served by
// the loopback fake server, against `curl -C - -o` resuming the same file
// from the same point, three rounds taking turns at going first. Run:
// bench_fast_download [MiB, default 2048]
#include "comfy/client/client.hpp"
#include "core/log.hpp"
#include "fast/fast_ai.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "support/fake_update_server/fake_update_server.hpp"
#include "support/test_env.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using namespace velmora;
namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void write_part(const fs::path& p, const std::string& body, std::size_t n) {
    std::ofstream(p, std::ios::binary).write(body.data(), std::streamsize(n));
}

// The half file just written, or the copy just removed (its blocks freed and,
// on a volume with online discard, trimmed), would otherwise still keep the
// disk busy while the next run is timed.
void settle() {
    if (std::system("sync") != 0) std::fprintf(stderr, "sync failed\n");
    std::this_thread::sleep_for(std::chrono::seconds(3));
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::size_t(std::atoll(argv[1])) : 2048;
    set_stderr_logging(false);
    const std::size_t size = mib << 20, start = size / 2;
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; i += 4096) body[i] = char(i / 4096);
    testing::TempDir dir;
    test::FakeUpdateServer server;
    test::FileScript file;
    const std::string half = body.substr(0, start);
    file.body = std::move(body);
    file.chunk = 1 << 20;
    server.set_file("/acme/m/resolve/main/model.bin", std::move(file));

    boost::asio::io_context io;
    net::HttpClient http(io.get_executor());
    comfy::ComfyClient client(http, io.get_executor(), "http://127.0.0.1:9");
    fast::FastAIOptions options;
    options.hub = server.base_url();
    fast::FastAI fast(client, http, io.get_executor(), [](Json) {}, std::nullopt, options);
    const fast::ModelFile f{"m", "model.bin", "checkpoints", "/acme/m/resolve/main/model.bin", std::int64_t(size), ""};

    const fs::path dest = dir.path() / "model.bin";
    const fs::path theirs_file = dir.path() / "curl.bin";
    const std::string curl = "curl -s -C - -o " + theirs_file.string() + " " + f.url(options.hub);
    // Each resumes the same half file. Whoever writes first after the
    // machine's memory filled pays for reclaiming it, so the two take turns
    // at going first.
    const auto run_ours = [&]() -> double {
        write_part(fs::path(dest.string() + ".part"), half, start);
        settle();
        fast::Download dl;
        const auto t0 = std::chrono::steady_clock::now();
        net::run_awaitable(io, fast._download(f, dest, dl));
        const double seconds = seconds_since(t0);
        const bool whole = dl.finished && fs::file_size(dest) == size;
        fs::remove(dest);
        settle();
        return whole ? seconds : -1;
    };
    const auto run_curl = [&]() -> double {
        write_part(theirs_file, half, start);
        settle();
        const auto t0 = std::chrono::steady_clock::now();
        const bool ran = std::system(curl.c_str()) == 0;
        const double seconds = seconds_since(t0);
        const bool whole = ran && fs::file_size(theirs_file) == size;
        fs::remove(theirs_file);
        settle();
        return whole ? seconds : -1;
    };

    const double rest_mib = double(size - start) / (1 << 20);
    std::printf("resumed %.0f MiB of %zu MiB\n", rest_mib, mib);
    for (int round = 1; round <= 3; ++round) {
        double ours = 0, theirs = 0;
        if (round % 2 == 1) {
            ours = run_ours();
            theirs = run_curl();
        } else {
            theirs = run_curl();
            ours = run_ours();
        }
        if (ours < 0 || theirs < 0) return 1;
        std::printf("round %d (%s first)  fast-mode download %.3f s, %.0f MiB/s   curl -C - -o %.3f s, %.0f MiB/s   "
                    "ratio %.2f\n",
                    round, round % 2 == 1 ? "ours" : "curl", ours, rest_mib / ours, theirs, rest_mib / theirs,
                    theirs / ours);
    }
    return 0;
}
