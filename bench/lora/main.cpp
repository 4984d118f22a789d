// The LoRA dataset's figures, over loopback through the real routes:
//   1. the library's own add of `count` pictures of side² (one add() each,
//      as its upload route does), in seconds;
//   2. the same pictures taken into the dataset from the library in one
//      POST /api/lora/images {"library_ids"} (decoded, stored again as PNG,
//      thumbnail, dataset.json), in seconds;
//   3. GET /api/lora/export of those pictures, read to its end, in MB/s;
//   4. get_image over POST /mcp (max_side 1024, one keep-alive connection),
//      median and 90th percentile in ms.
// The pictures are generated-looking: smooth colour fields with fine noise,
// which compress about as badly as real diffusion output. Everything lies in
// a temporary folder that is removed at the end (about 20 MB per picture at
// 2048², while it runs).
//
//     bench_lora [count=500] [side=2048]
#include "common/noisy_png.hpp"
#include "comfy/client/client.hpp"
#include "config/settings.hpp"
#include "core/log.hpp"
#include "downloads/downloads.hpp"
#include "library/library.hpp"
#include "lora/lora_dataset.hpp"
#include "lora/routes/routes.hpp"
#include "lora/routes/tasks.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "net/router.hpp"
#include "net/server.hpp"
#include "workflows/registry/registry.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace velmora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}


int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

std::string request_text(const std::string& method, const std::string& path, const std::string& body,
                         bool close) {
    std::string out = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (close) out += "Connection: close\r\n";
    if (!body.empty())
        out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

// One request on its own connection, read to the end; the bytes received
// are counted and, unless `keep` is false, kept.
struct Whole {
    std::string head_and_body;
    std::size_t bytes = 0;
};
Whole fetch(int port, const std::string& method, const std::string& path, const std::string& body = "",
            bool keep = true) {
    Whole out;
    const int fd = connect_to(port);
    if (fd < 0) return out;
    const std::string req = request_text(method, path, body, true);
    if (::write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) {
        ::close(fd);
        return out;
    }
    std::vector<char> chunk(1 << 20);
    for (ssize_t n; (n = ::read(fd, chunk.data(), chunk.size())) > 0;) {
        out.bytes += static_cast<std::size_t>(n);
        if (keep || out.head_and_body.size() < 4096)
            out.head_and_body.append(chunk.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// get_image calls on one keep-alive connection; the milliseconds of each.
std::vector<double> get_images(int port, const std::vector<std::string>& ids, std::size_t& errors) {
    std::vector<double> ms;
    const int fd = connect_to(port);
    if (fd < 0) return ms;
    std::string buf;
    std::vector<char> chunk(1 << 16);
    for (const auto& id : ids) {
        const std::string body = dumps_compact(JsonObject{
            {"jsonrpc", "2.0"},
            {"id", 1},
            {"method", "tools/call"},
            {"params",
             JsonObject{{"name", "get_image"}, {"arguments", JsonObject{{"id", id}, {"max_side", 1024}}}}}});
        const std::string req = request_text("POST", "/mcp", body, false);
        const auto start = Clock::now();
        if (::write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) break;
        std::size_t total = std::string::npos;
        while (total == std::string::npos || buf.size() < total) {
            const ssize_t n = ::read(fd, chunk.data(), chunk.size());
            if (n <= 0) break;
            buf.append(chunk.data(), static_cast<std::size_t>(n));
            const auto head = buf.find("\r\n\r\n");
            const auto len = buf.find("Content-Length: ");
            if (head != std::string::npos && len != std::string::npos && len < head)
                total = head + 4 + std::strtoul(buf.c_str() + len + 16, nullptr, 10);
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!buf.starts_with("HTTP/1.1 200") || buf.find("\"image/jpeg\"") == std::string::npos) ++errors;
        buf.erase(0, std::min(total, buf.size()));
    }
    ::close(fd);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 500;
    const int side = argc > 2 ? std::atoi(argv[2]) : 2048;
    set_stderr_logging(false);
    const fs::path root = fs::temp_directory_path() / ("velmora-bench-lora-" + std::to_string(::getpid()));
    fs::remove_all(root);

    net::EventLoop loop;
    std::thread thread([&] {
        auto guard = asio::make_work_guard(loop.context());
        loop.run();
    });
    const auto on_loop = [&](auto fn) {
        return asio::co_spawn(loop.executor(), fn(), asio::use_future).get();
    };

    // The services the routes hold; the engine is never reached.
    config::Settings settings;
    net::HttpClient http(loop.executor());
    comfy::ComfyClient comfy(http, loop.executor(), "http://127.0.0.1:9");
    workflows::WorkflowRegistry registry(comfy, settings);
    library::Library lib(root / "library");
    lora::LoraDataset dataset(root);
    downloads::Downloads queue(
        comfy, [](Json) {}, nullptr, nullptr, http, loop.executor());
    on_loop([&]() -> asio::awaitable<void> { co_await queue.shutdown(); });

    net::Router router;
    const lora::LoraRoutesDeps deps{.lora = dataset,
                                    .broadcast = [](Json) {},
                                    .prompt = {comfy, [&registry] { return registry._installed(); },
                                               [&queue] { return queue.public_(); }, lib, http},
                                    .downloads = queue,
                                    .workflows = registry,
                                    .settings = settings,
                                    .openrouter_base = "http://127.0.0.1:9",
                                    .tasks = std::make_shared<lora::LoraTasks>()};
    lora::register_lora_routes(router, deps);
    lora::register_lora_more_routes(router, deps);
    lora::register_mcp_routes(router, {.lora = dataset, .broadcast = [](Json) {}});
    router.use([](net::Request& req, const net::Next& next) -> asio::awaitable<net::Response> {
        co_return co_await next(req);  // a pass-through guard, as the program always has one
    });
    net::Server server(loop.executor(), router);
    server.listen("127.0.0.1", 0);
    const int port = server.port();

    const std::string png = velmora::bench::noisy_png(side);
    std::printf("%d pictures of %d x %d (PNG of %.1f MB each)\n", count, side, side, png.size() / 1e6);

    auto start = Clock::now();
    JsonArray ids;
    for (int i = 0; i < count; ++i) ids.push_back(lib.add(png, "upload").at("id"));
    const double library_s = seconds_since(start);
    std::printf("%-52s %8.2f s\n", "library add, one picture at a time", library_s);

    start = Clock::now();
    const Whole added =
        fetch(port, "POST", "/api/lora/images", dumps_compact(JsonObject{{"library_ids", ids}}), true);
    const double lora_s = seconds_since(start);
    const bool added_ok = added.head_and_body.starts_with("HTTP/1.1 200");
    std::printf("%-52s %8.2f s%s\n", "LoRA dataset add from the library, one request", lora_s,
                added_ok ? "" : "   (refused)");

    start = Clock::now();
    const Whole zip = fetch(port, "GET", "/api/lora/export", "", false);
    const double export_s = seconds_since(start);
    std::printf("%-52s %8.1f MB/s (%.0f MB in %.2f s)\n", "export, the whole ZIP read over loopback",
                zip.bytes / 1e6 / export_s, zip.bytes / 1e6, export_s);

    std::vector<std::string> some;
    for (const Json& rec : dataset.images()) {
        if (some.size() == 50) break;
        some.emplace_back(rec.at("id").as_string());
    }
    std::size_t errors = 0;
    std::vector<double> ms = get_images(port, some, errors);
    std::sort(ms.begin(), ms.end());
    if (!ms.empty())
        std::printf("%-52s median %7.1f ms   p90 %7.1f ms   errors %zu\n", "MCP get_image, max_side 1024",
                    ms[ms.size() / 2], ms[ms.size() * 9 / 10], errors);

    on_loop([&]() -> asio::awaitable<void> { co_await server.stop(); });
    loop.stop();
    thread.join();
    fs::remove_all(root);
    return added_ok ? 0 : 1;
}
