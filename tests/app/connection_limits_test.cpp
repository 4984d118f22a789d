// An unpaired device on the network that opens connections and sends
// nothing, against the real server process started with the usual soft limit
// of 1,024 descriptors (a hard limit it may raise that to, or none). The
// device is a second network namespace (root only, else skipped) with many
// addresses; this PC's own client probes GET /api/status meanwhile.
#include "net/server.hpp"
#include "pairing/remote_peer.hpp"
#include "running_server.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace velmora::app {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* PRLIMIT = "/usr/bin/prlimit";

// A connection opened from `from` to `to`:`port` that sends nothing; -1 when
// the connect failed.
int open_idle(const std::string& from, const std::string& to, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, to.c_str(), &server.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when the server has closed `fd` (end of stream or reset), waiting up
// to `wait`.
bool closed_by_server(int fd, std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// One GET /api/status from this PC, given `limit` for connect and answer:
// the status (0 without an answer in time) and how long it took.
std::pair<int, double> probe_status(int port, std::chrono::seconds limit) {
    const auto start = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string req = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
        std::string raw;
        if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
            char buf[4096];
            for (ssize_t n; Clock::now() - start < limit && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
                raw.append(buf, static_cast<std::size_t>(n));
        }
        if (raw.rfind("HTTP/1.1 ", 0) == 0 && Clock::now() - start < limit) status = std::stoi(raw.substr(9, 3));
    }
    ::close(fd);
    return {status, std::chrono::duration<double>(Clock::now() - start).count()};
}

class ConnectionFlood : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        peer_ = velmora::test::RemotePeer::shared(&why);
        if (!peer_) GTEST_SKIP() << why;
        if (::access(PRLIMIT, X_OK) != 0) GTEST_SKIP() << "prlimit (util-linux) is missing";
        // This process holds the device's end of every connection.
        if (net::raise_descriptor_limit() < 4096) GTEST_SKIP() << "fewer than 4096 descriptors for the device";
    }

    // The server with descriptor limits `soft`:`hard`.
    void start_server(int soft, int hard) {
        port_ = test::free_port();
        test::StudioProcess::Options o;
        o.program = PRLIMIT;
        o.args = {"--nofile=" + std::to_string(soft) + ":" + std::to_string(hard),
                  VELMORA_STUDIO_EXE,
                  "--server",
                  "--host",
                  "0.0.0.0",
                  "--port",
                  std::to_string(port_)};
        o.env = {{"VELMORA_COMFY_URL", "http://127.0.0.1:" + std::to_string(test::free_port())},
                 {"VELMORA_COMFY_MANAGED", "0"}};
        process_ = std::make_unique<test::StudioProcess>(home_, std::move(o));
        ASSERT_TRUE(process_->wait_listening(port_)) << process_->output();
    }

    velmora::testing::TempDir home_;
    velmora::test::RemotePeer* peer_ = nullptr;
    int port_ = 0;
    std::unique_ptr<test::StudioProcess> process_;
};

// The figures of one flood: this PC's probes and the device's connections.
struct FloodResult {
    int probes = 0;
    int answered = 0;  // 200 within the probe's limit
    double slowest = 0;
    int opened = 0;
};

// 1,100 idle connections from 50 addresses, each one the server ends opened
// again at once, for longer than an idle connection may wait for its
// request; this PC probes meanwhile, each probe given `limit`.
FloodResult flood(velmora::test::RemotePeer& peer, int port, std::chrono::seconds limit) {
    constexpr int ADDRESSES = 50;
    constexpr int PER_ADDRESS = 22;
    const std::vector<std::string> ips = peer.many_ips(ADDRESSES);
    std::atomic<bool> stop{false};
    std::atomic<bool> flooding{false};
    std::atomic<int> opened{0};
    std::thread device([&] {
        peer.run([&] {
            std::vector<int> fds(ADDRESSES * PER_ADDRESS, -1);
            while (!stop) {
                for (std::size_t i = 0; i < fds.size() && !stop; ++i) {
                    if (fds[i] >= 0 && !closed_by_server(fds[i], std::chrono::milliseconds(0))) continue;
                    if (fds[i] >= 0) ::close(fds[i]);
                    fds[i] = open_idle(ips[i % ADDRESSES], peer.local_ip(), port);
                    if (fds[i] >= 0) ++opened;
                }
                flooding = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            for (const int fd : fds)
                if (fd >= 0) ::close(fd);
        });
    });
    while (!flooding) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    FloodResult r;
    for (const auto until = Clock::now() + std::chrono::seconds(8); Clock::now() < until; ++r.probes) {
        const auto [status, seconds] = probe_status(port, limit);
        r.answered += status == 200;
        r.slowest = std::max(r.slowest, seconds);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stop = true;
    device.join();
    r.opened = opened;
    return r;
}

TEST_F(ConnectionFlood, ThisPcIsAnsweredWhileElevenHundredIdleConnectionsComeAndGo) {
    // The usual soft limit, which the server raises to the hard one. A starved
    // server never answers a probe; the limit is wide so that a loaded test
    // machine does not pass for one (the slowest probe is recorded).
    ASSERT_NO_FATAL_FAILURE(start_server(1024, 4096));
    const FloodResult r = flood(*peer_, port_, std::chrono::seconds(5));
    EXPECT_EQ(r.answered, r.probes) << "slowest probe " << r.slowest << " s";
    EXPECT_GT(r.opened, 1100);  // the server ended idle connections meanwhile
    EXPECT_EQ(process_->output().find("accept failed"), std::string::npos) << process_->output();
    RecordProperty("probes", r.probes);
    RecordProperty("slowest_probe_seconds", std::to_string(r.slowest));
}

TEST_F(ConnectionFlood, ThisPcIsAnsweredWhenTheLimitCannotBeRaised) {
    // Remote connections stay off the last descriptors: the oldest idle one
    // is closed for each new one, and this PC's connections always find room.
    ASSERT_NO_FATAL_FAILURE(start_server(1024, 1024));
    const FloodResult r = flood(*peer_, port_, std::chrono::seconds(5));
    EXPECT_EQ(r.answered, r.probes) << "slowest probe " << r.slowest << " s";
    EXPECT_EQ(process_->output().find("accept failed"), std::string::npos) << process_->output();
    RecordProperty("probes", r.probes);
    RecordProperty("slowest_probe_seconds", std::to_string(r.slowest));
}

TEST_F(ConnectionFlood, OneAddressKeepsSixtyFourConnectionsForFiveSeconds) {
    ASSERT_NO_FATAL_FAILURE(start_server(1024, 4096));
    const std::string from = peer_->many_ips(1).front();
    const auto [closed_at_once, closed_later] = peer_->run([&] {
        const auto start = Clock::now();
        std::vector<int> fds;
        for (int i = 0; i < 100; ++i) fds.push_back(open_idle(from, peer_->local_ip(), port_));
        // The server's timer for each starts at its accept, after start:
        // until start + 5 s every connection it kept is still open.
        const auto before_timeout = start + std::chrono::milliseconds(4500);
        int at_once = 0;
        std::vector<int> kept;
        for (const int fd : fds) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(before_timeout - Clock::now());
            if (fd < 0 || closed_by_server(fd, std::max(left, std::chrono::milliseconds(0))))
                ++at_once;
            else
                kept.push_back(fd);
        }
        // The rest go once their first request has not come in time (far
        // sooner than the 30 s a trusted client gets).
        int later = 0;
        for (const int fd : kept) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(start + std::chrono::seconds(20) - Clock::now());
            later += closed_by_server(fd, std::max(left, std::chrono::milliseconds(0)));
        }
        for (const int fd : fds)
            if (fd >= 0) ::close(fd);
        return std::pair<int, int>{at_once, later};
    });
    EXPECT_EQ(closed_at_once, 36);
    EXPECT_EQ(closed_later, 64);
}

}  // namespace
}  // namespace velmora::app
