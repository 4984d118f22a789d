// A fast-mode model download resumed halfway from its ".part" file, served by
// the loopback fake server, against `curl -C - -o` resuming the same file
// from the same point. Run: bench_fast_download [MiB, default 2048]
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

using namespace velmora;
namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void write_part(const fs::path& p, const std::string& body, std::size_t n) {
    std::ofstream(p, std::ios::binary).write(body.data(), std::streamsize(n));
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
    write_part(fs::path(dest.string() + ".part"), half, start);
    fast::Download dl;
    auto t0 = std::chrono::steady_clock::now();
    net::run_awaitable(io, fast._download(f, dest, dl));
    const double ours = seconds_since(t0);
    if (!dl.finished || fs::file_size(dest) != size) return 1;
    fs::remove(dest);

    const fs::path theirs_file = dir.path() / "curl.bin";
    write_part(theirs_file, half, start);
    const std::string curl = "curl -s -C - -o " + theirs_file.string() + " " + f.url(options.hub);
    t0 = std::chrono::steady_clock::now();
    if (std::system(curl.c_str()) != 0) return 1;
    const double theirs = seconds_since(t0);
    if (fs::file_size(theirs_file) != size) return 1;

    const double rest_mib = double(size - start) / (1 << 20);
    std::printf("resumed %.0f MiB of %zu MiB\n", rest_mib, mib);
    std::printf("fast-mode download: %.3f s, %.0f MiB/s\n", ours, rest_mib / ours);
    std::printf("curl -C - -o:       %.3f s, %.0f MiB/s\n", theirs, rest_mib / theirs);
    std::printf("ratio: %.2f\n", theirs / ours);
    return 0;
}
