// Round trips of MCP "ping" messages to POST /mcp, one after another:
//   1. over one keep-alive connection (a blocking socket client);
//   2. through the stdio bridge executable on pipes (a connection per message);
// each beside the curl command-line tool posting the same body, over one
// kept connection and with a connection per message. Prints the median and
// the 90th percentile of each in milliseconds.
//
//     bench_mcp_roundtrip [count=2000]
#include "core/log.hpp"
#include "lora/lora_dataset.hpp"
#include "lora/routes/routes.hpp"
#include "net/loop.hpp"
#include "net/router.hpp"
#include "net/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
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

extern char** environ;

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

const std::string PING = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

struct Figures {
    double median = 0, p90 = 0;
    std::size_t errors = 0;
};

Figures figures(std::vector<double> ms, std::size_t errors) {
    Figures f;
    f.errors = errors;
    if (ms.empty()) return f;
    std::sort(ms.begin(), ms.end());
    f.median = ms[ms.size() / 2];
    f.p90 = ms[ms.size() * 9 / 10];
    return f;
}

double since_ms(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// 1. One keep-alive connection, one request at a time.
Figures keep_alive(int port, int count) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return figures({}, count);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string request =
        "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(PING.size()) + "\r\n\r\n" + PING;
    std::vector<double> ms;
    std::size_t errors = 0;
    std::string buf;
    char chunk[4096];
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) break;
        // The answer: its head, then Content-Length bytes.
        std::size_t total = std::string::npos;
        while (total == std::string::npos || buf.size() < total) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            buf.append(chunk, static_cast<std::size_t>(n));
            const auto head = buf.find("\r\n\r\n");
            const auto len = buf.find("Content-Length: ");
            if (head != std::string::npos && len != std::string::npos)
                total = head + 4 + std::strtoul(buf.c_str() + len + 16, nullptr, 10);
        }
        if (!buf.starts_with("HTTP/1.1 200")) ++errors;
        buf.erase(0, std::min(total, buf.size()));
        ms.push_back(since_ms(start));
    }
    ::close(fd);
    return figures(std::move(ms), errors);
}

// 2. The bridge executable on pipes: a line in, a line out.
Figures bridge(int port, int count) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return figures({}, count);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string exe = VELMORA_STUDIO_EXE, flag = "--mcp-stdio",
                url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
    char* argv[] = {exe.data(), flag.data(), url.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) return figures({}, count);
    const std::string line = PING + "\n";
    std::vector<double> ms;
    std::size_t errors = 0;
    std::string buf;
    char chunk[4096];
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        if (::write(in[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
        std::size_t nl;
        while ((nl = buf.find('\n')) == std::string::npos) {
            const ssize_t n = ::read(out[0], chunk, sizeof chunk);
            if (n <= 0) break;
            buf.append(chunk, static_cast<std::size_t>(n));
        }
        if (nl == std::string::npos) break;
        if (buf.find("\"result\"") > nl) ++errors;
        buf.erase(0, nl + 1);
        ms.push_back(since_ms(start));
    }
    ::close(in[1]);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The missing answers are counted before the times are handed over.
    const std::size_t missing = static_cast<std::size_t>(count) - ms.size();
    return figures(std::move(ms), errors + missing);
}

// The peer: curl posting the same body to `count` URLs in one run, printing
// each transfer's time. It keeps one connection unless told to close it.
Figures curl_tool(int port, int count, bool close_each) {
    std::string cmd = "curl -s -H 'Content-Type: application/json' --data-raw '" + PING + "'";
    if (close_each) cmd += " -H 'Connection: close'";
    cmd += " -w '\\n@%{time_total}\\n'";
    const std::string url = " http://127.0.0.1:" + std::to_string(port) + "/mcp";
    for (int i = 0; i < count; ++i) cmd += url;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return figures({}, count);
    std::vector<double> ms;
    char line[4096];
    while (std::fgets(line, sizeof line, p) != nullptr)
        if (line[0] == '@') ms.push_back(std::strtod(line + 1, nullptr) * 1000.0);
    ::pclose(p);
    const std::size_t missing = static_cast<std::size_t>(count) - ms.size();
    return figures(std::move(ms), missing);
}

void print(const char* name, const Figures& f) {
    std::printf("%-44s median %7.3f ms   p90 %7.3f ms   errors %zu\n", name, f.median, f.p90, f.errors);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    set_stderr_logging(false);
    net::Router router;
    // Pings never reach the dataset; it lies in a folder of its own.
    const std::filesystem::path data =
        std::filesystem::temp_directory_path() / ("velmora-bench-mcp-" + std::to_string(::getpid()));
    lora::LoraDataset dataset(data);
    lora::register_mcp_routes(router, {.lora = dataset, .broadcast = [](Json) {}});
    router.use([](net::Request& req, const net::Next& next) -> asio::awaitable<net::Response> {
        co_return co_await next(req);  // a pass-through guard, as the program always has one
    });
    net::EventLoop loop;
    net::Server server(loop.executor(), router);
    server.listen("127.0.0.1", 0);
    std::thread thread([&] {
        auto guard = asio::make_work_guard(loop.context());
        loop.run();
    });
    const int port = server.port();

    std::printf("%d pings to POST /mcp, one at a time\n", count);
    print("keep-alive connection (socket client)", keep_alive(port, count));
    print("keep-alive connection (curl)", curl_tool(port, count, false));
    print("stdio bridge, a connection per message", bridge(port, count));
    print("a connection per message (curl)", curl_tool(port, count, true));

    asio::co_spawn(loop.executor(), server.stop(), asio::use_future).get();
    loop.stop();
    thread.join();
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
    return 0;
}
