// The installer download from the loopback fake update server, against
// `curl -o` on the same file, with a 1 ms timer on the loop measuring its
// longest stall meanwhile; and sha256_file against `sha256sum`. Run:
//   build/bench/bench/update_download/bench_update_download [MiB, default 1024]
#include "core/clock.hpp"
#include "core/log.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "net/task.hpp"
#include "net/timing.hpp"
#include "support/fake_update_server/fake_update_server.hpp"
#include "support/test_env.hpp"
#include "updater/download_url.hpp"
#include "core/file_digest.hpp"
#include "updater/test_signer.hpp"
#include "updater/update_manager.hpp"
#include "support/wall_time.hpp"

#include <openssl/sha.h>

#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace velmora;
namespace fs = std::filesystem;

namespace {

using velmora::testing::seconds_of;
using velmora::testing::shell;

// Ticks every 1 ms until `done`, keeping the longest gap between ticks.
boost::asio::awaitable<void> watch_loop(const bool& done, double& longest) {
    // Runs on the loop it measures: while other work holds that loop, the timer cannot resume this
    // coroutine and the gap grows. `done` is a reference that another coroutine on the same loop
    // sets, so it must outlive this one.
    double last = Clock::monotonic();
    while (!done) {
        co_await net::sleep_for(std::chrono::milliseconds(1));
        const double now = Clock::monotonic();
        // Takes off the millisecond that was asked for, leaving the delay alone: ticks 5 ms apart
        // count as a 4 ms stall. Values are in seconds.
        longest = std::max(longest, now - last - 0.001);
        last = now;
    }
}

}  // namespace

int main(int argc, char** argv) {
    set_stderr_logging(false);
    const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 1024;
    const std::size_t size = mib << 20;
    std::string content(size, '\0');
    // Each eight bytes are computed from their offset, so a given size always yields the same file
    // and digest.
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t v = (i * 0x9E3779B97F4A7C15ull) ^ (i >> 7);
        std::memcpy(content.data() + i, &v, std::min<std::size_t>(8, size - i));
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // Hashed here because the content is moved into the fake server's script below.
    SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
    const std::string sha = updater::testing::hex(std::string_view(reinterpret_cast<char*>(digest), sizeof digest));

    testing::TempDir dir;
    testing::ScopedEnv env;
    // The downloaded installer is later read from the downloads folder under this directory, so
    // the variable is set before the manager exists.
    env.set("VELMORA_DATA_DIR", dir.path().string());
    test::FakeUpdateServer fake;
    test::FileScript file;
    file.body = std::move(content);
    file.chunk = 1u << 20;
    const std::string path = "/files/VelmoraStudio-9.0.0.exe";
    fake.set_file(path, std::move(file));

    updater::testing::TestSigner signer;
    // The digest and size describe the generated content, and version 9.0.0 lies above the
    // 0.1.0-beta that the manager is told it runs.
    JsonObject manifest{{"version", "9.0.0"},
                        {"channel", "beta"},
                        {"min_required_version", ""},
                        {"published_at", "2024-06-01"},
                        {"notes_en", ""},
                        {"notes_ru", ""},
                        {"assets3d_version", 1},
                        {"update", JsonObject{{"url", fake.url(path)},
                                              {"mirror_url", ""},
                                              {"sha256", sha},
                                              {"size_bytes", static_cast<std::int64_t>(size)}}}};
    // Signed once all fields are in place and serialized straight after; a field changed in
    // between would no longer match the signature. The manager gets the matching public key in its
    // options.
    updater::testing::sign_manifest(manifest, signer);
    test::ManifestScript served;
    served.status = 200;
    served.body = serialize(manifest);
    fake.set_manifest(served);

    const fs::path curl_out = dir.path() / "curl.bin";
    // This time includes starting the shell and curl, not just the transfer.
    const double curl_s = seconds_of([&] { shell("curl -s -o '" + curl_out.string() + "' '" + fake.url(path) + "'"); });

    boost::asio::io_context io;
    auto http = std::make_unique<net::HttpClient>(io.get_executor());
    config::Settings settings;
    updater::UpdateManagerOptions options;
    options.public_key = signer.public_raw();
    options.update_url = fake.base_url();
    options.current_version = "0.1.0-beta";
    updater::UpdateManager manager(settings, options);
    // Runs to its end before the clock starts, so fetching the manifest is not part of the
    // download time.
    net::run_awaitable(io, manager.check(*http, {}));

    bool done = false;
    double longest_stall = 0;
    double transfer_s = 0;
    const double ours_s = seconds_of([&] {
        // The coroutine gets everything as parameters instead of captures, so its frame does not
        // depend on the lambda object. The references stay valid because run_awaitable is given
        // locals of main.
        net::run_awaitable(io, [](updater::UpdateManager& m, net::HttpClient& client, bool& finished, double& stall,
                                  double& transfer) -> boost::asio::awaitable<void> {
            auto watcher = net::Task::spawn(co_await boost::asio::this_coro::executor, watch_loop(finished, stall));
            const double start = Clock::monotonic();
            JsonObject st = co_await m.download(client, [&](const JsonObject& s) {
                // The status change to verifying marks the end of the transfer, which separates
                // network time from the digest check that ours_s also contains.
                if (s.at("status") == Json("verifying")) transfer = Clock::monotonic() - start;
            });
            // Must come before the join: the watcher leaves its loop only after seeing this flag,
            // at its next tick.
            finished = true;
            co_await watcher.join();
            if (st.at("status") != Json("ready")) {
                std::fprintf(stderr, "download failed: %s\n", serialize(st).c_str());
                std::exit(1);
            }
        }(manager, *http, done, longest_stall, transfer_s));
    });
    // Drops the client before the idle measurement, so nothing of it is left to add work to the
    // loop.
    http.reset();
    // The same timer on a loop with nothing else to do, as long as the
    // download took: what the machine's own scheduling costs it.
    double idle_stall = 0;
    net::run_awaitable(io, [](double seconds, double& stall) -> boost::asio::awaitable<void> {
        bool finished = false;
        auto watcher = net::Task::spawn(co_await boost::asio::this_coro::executor, watch_loop(finished, stall));
        co_await net::sleep_for(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
        finished = true;
        co_await watcher.join();
    }(ours_s, idle_stall));
    const fs::path installer = dir.path() / "downloads" / "VelmoraStudio-9.0.0.exe";

    const double sum_s = seconds_of([&] { shell("sha256sum '" + installer.string() + "' > /dev/null"); });
    std::string ours_digest;
    const double hash_s = seconds_of([&] { ours_digest = velmora::sha256_file(installer); });
    // The expected digest came from the bytes in memory, so a match also shows that the file on
    // disk is the one that was served.
    if (ours_digest != sha) {
        std::fprintf(stderr, "digest differs\n");
        return 1;
    }

    const double mb = static_cast<double>(size) / 1048576.0;
    std::printf("installer %zu MiB\n", mib);
    std::printf("curl -o              %7.3f s  %8.1f MiB/s\n", curl_s, mb / curl_s);
    // Times are divided the other way round to compare speeds: 0.5 s for curl against 0.625 s here
    // gives 80 %, and more than 100 % means faster than curl.
    std::printf("download (transfer)  %7.3f s  %8.1f MiB/s  (%.1f %% of curl)\n", transfer_s, mb / transfer_s,
                100.0 * curl_s / transfer_s);
    std::printf("download (+ verify)  %7.3f s  %8.1f MiB/s\n", ours_s, mb / ours_s);
    std::printf("longest loop stall   %7.3f ms (1 ms timer)\n", longest_stall * 1000.0);
    std::printf("  idle loop, as long %7.3f ms\n", idle_stall * 1000.0);
    std::printf("sha256sum            %7.3f s  %8.1f MiB/s\n", sum_s, mb / sum_s);
    // The same inverted ratio, with sha256sum's time including the start of its process.
    std::printf("sha256_file          %7.3f s  %8.1f MiB/s  (%.1f %% of sha256sum)\n", hash_s, mb / hash_s,
                100.0 * sum_s / hash_s);
    return 0;
}
