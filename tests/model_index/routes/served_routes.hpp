// The model manager's routes behind a real server on loopback, with a client
// that sends raw request bytes: for what only the connection shows (body
// limits, deferred bodies, a client that goes away).
#pragma once

#include "model_index/routes/manager_fixture.hpp"

#include "net/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

namespace velmora::model_index::test {

// Sends raw request bytes on a fresh connection and returns everything the
// server answers until it closes (or, with `hang_up`, closes right after
// sending, as a client gone mid-body).
inline std::string exchange(std::uint16_t port, const std::string& bytes, bool hang_up = false) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return "";
    }
    for (std::size_t sent = 0; sent < bytes.size();) {
        const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string out;
    if (!hang_up) {
        ::shutdown(fd, SHUT_WR);
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

struct Reply {
    int status = 0;
    Json body;
};

inline Reply parse_reply(const std::string& raw) {
    Reply r;
    if (raw.size() < 12) return r;
    r.status = std::stoi(raw.substr(9, 3));
    const auto at = raw.find("\r\n\r\n");
    if (at != std::string::npos && at + 4 < raw.size()) r.body = parse(raw.substr(at + 4));
    return r;
}

class ServedRoutes : public ManagerRoutes {
protected:
    ServedRoutes() : server_(io_.get_executor(), router_) { server_.listen("127.0.0.1", 0); }
    ~ServedRoutes() override { run(server_.stop()); }

    // Runs the client on a thread while the test's loop serves it.
    std::string send(std::string bytes, bool hang_up = false) {
        auto done = std::async(std::launch::async, [this, b = std::move(bytes), hang_up] {
            return exchange(server_.port(), b, hang_up);
        });
        wait([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return done.get();
    }

    net::Server server_;
};

}  // namespace velmora::model_index::test
