// A large file from the loopback fake server through the file transfer,
// fresh and resumed from a half-size partial file, against `curl -o` and
// `curl -C - -o` on the same file, written to the same folder. Run:
//   build/bench/bench/downloads/bench_downloads [MiB, default 2048] [folder, default the temp folder]
#include "comfy/client/client.hpp"
#include "core/log.hpp"
#include "downloads/downloads.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "support/fake_update_server/fake_update_server.hpp"
#include "support/wall_time.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using namespace velmora;
namespace fs = std::filesystem;

namespace {

using velmora::testing::seconds_of;
using velmora::testing::shell;

// One body is built in memory and handed to the fake server, then fetched four times in turn: by
// curl fresh and resumed, then by `_download` fresh and resumed. Before a resumed run the first
// half is written where that downloader looks for it, so only the second half is left to send.
// Each result must have the full size before the next run starts.
void write_prefix(const fs::path& p, const std::string& content, std::size_t n) {
    std::ofstream(p, std::ios::binary).write(content.data(), static_cast<std::streamsize>(n));
}

// Compares the length only, not the bytes. A missing file makes file_size throw, which ends the
// run too.
void check_size(const fs::path& p, std::size_t size) {
    if (fs::file_size(p) != size) {
        std::fprintf(stderr, "%s has the wrong size\n", p.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    set_stderr_logging(false);
    const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 2048;
    // A subfolder of its own, because the whole of it is deleted at the end, even when the caller
    // names the parent.
    const fs::path root = fs::path(argc > 2 ? argv[2] : fs::temp_directory_path().string()) / "velmora-bench-downloads";
    const std::size_t size = mib << 20;
    std::string content(size, '\0');
    // Mixes the offset into every 8 bytes so that the body is not one repeated block; the min
    // keeps the last copy inside the string.
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t v = (i * 0x9E3779B97F4A7C15ull) ^ (i >> 7);
        std::memcpy(content.data() + i, &v, std::min<std::size_t>(8, size - i));
    }
    fs::create_directories(root);
    // Has to be copied here, before the body is moved into the file script below.
    const std::string half(content, 0, size / 2);

    test::FakeUpdateServer fake;
    test::FileScript file;
    file.body = std::move(content);
    file.chunk = 1u << 20;
    const std::string path = "/files/model.safetensors";
    fake.set_file(path, std::move(file));
    const std::string url = fake.url(path);

    const fs::path curl_out = root / "curl.bin";
    const double curl_fresh = seconds_of([&] { shell("curl -s -o '" + curl_out.string() + "' '" + url + "'"); });
    check_size(curl_out, size);
    // Opening the stream truncates, so the finished file becomes the half file; with `-C -` curl
    // takes its starting offset from that length.
    write_prefix(curl_out, half, half.size());
    const double curl_resume =
        seconds_of([&] { shell("curl -s -C - -o '" + curl_out.string() + "' '" + url + "'"); });
    check_size(curl_out, size);
    fs::remove(curl_out);

    boost::asio::io_context io;
    auto http = std::make_unique<net::HttpClient>(io.get_executor());
    // Downloads needs a client to be built, but this one is never started.
    comfy::ComfyClient comfy(*http, io.get_executor(), "http://127.0.0.1:9");
    downloads::Downloads queue(
        comfy, [](Json) {}, [](const std::string&) { return std::optional<std::string>(); },
        []() -> boost::asio::awaitable<void> { co_return; }, *http, io.get_executor());
    const catalog::File f{.name = "model.safetensors", .folder = "checkpoints", .url = url,
                          .size = static_cast<std::int64_t>(size)};
    const fs::path dest = root / "model.safetensors";
    // Only the transfer is timed, as for curl: checking and removing the
    // finished file come after.
    const auto transfer = [&] {
        // A new record for each run, so the resumed transfer sees no state from the fresh one.
        auto dl = std::make_shared<downloads::Download>(downloads::Download{.key = "checkpoints/model.safetensors"});
        const double seconds = seconds_of([&] { net::run_awaitable(io, queue._download(f, dest, dl, dl->key)); });
        check_size(dest, size);
        fs::remove(dest);
        return seconds;
    };
    const double ours_fresh = transfer();
    // The fresh run's finished file is already removed, so the partial file is all that the
    // resumed run finds.
    write_prefix(downloads::part_path(dest), half, half.size());
    const double ours_resume = transfer();
    http.reset();
    fs::remove_all(root);

    const double mb = static_cast<double>(size) / 1048576.0;
    // A resumed run moves only half the file, so its rate counts half: 1024 MiB in 0.5 s is 2048
    // MiB/s.
    const double rest = mb / 2;
    std::printf("file %zu MiB\n", mib);
    std::printf("curl -o            %7.3f s  %8.1f MiB/s\n", curl_fresh, mb / curl_fresh);
    // The factor is curl's time over ours, so 2 s against 1 s prints 2.00 and more than 1 means
    // ours was faster.
    std::printf("_download fresh    %7.3f s  %8.1f MiB/s  (%.2f x curl)\n", ours_fresh, mb / ours_fresh,
                curl_fresh / ours_fresh);
    std::printf("curl -C - (half)   %7.3f s  %8.1f MiB/s\n", curl_resume, rest / curl_resume);
    std::printf("_download resumed  %7.3f s  %8.1f MiB/s  (%.2f x curl)\n", ours_resume, rest / ours_resume,
                curl_resume / ours_resume);
    return 0;
}
