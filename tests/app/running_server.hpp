// The server under test as a child process listening on a loopback port,
// and one HTTP/1.1 request to it with plain sockets: any method, path (sent
// as written, percent-escapes included), headers and body.
#pragma once

#include "core/json.hpp"
#include "studio_process.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::app::test {

// Header names compare without regard to case.
inline bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

struct HttpAnswer {
    int status = 0;  // 0: no answer
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [k, v] : headers)
            if (same_name(k, name)) return v;
        return std::nullopt;
    }
    Json json() const { return velmora::parse(body); }
};

// Writes `data` to the socket `fd` until all of it is out or the peer takes
// no more: a server that answers or ends before the whole body is in refuses
// the rest, which gives no SIGPIPE.
inline void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The body goes as JSON unless `headers` give its Content-Type.
inline HttpAnswer http_call(int port, const std::string& method, const std::string& path,
                            const std::vector<std::pair<std::string, std::string>>& headers = {},
                            const std::string& body = "") {
    HttpAnswer a;
    const int fd = connect_loopback(port);
    if (fd < 0) return a;
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nConnection: close\r\n";
    bool typed = false;
    for (const auto& [k, v] : headers) {
        req += k + ": " + v + "\r\n";
        typed = typed || same_name(k, "Content-Type");
    }
    if (!body.empty() || method == "PUT" || method == "POST") {
        if (!typed) req += "Content-Type: application/json\r\n";
        req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    req += "\r\n" + body;
    send_all(fd, req);
    std::string raw;
    char buf[8192];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) raw.append(buf, static_cast<std::size_t>(n));
    ::close(fd);

    const auto head_end = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) return a;
    a.status = std::stoi(raw.substr(9, 3));
    for (std::size_t pos = raw.find("\r\n") + 2; pos < head_end;) {
        const auto end = raw.find("\r\n", pos);
        const std::string line = raw.substr(pos, end - pos);
        pos = end + 2;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        a.headers.emplace_back(line.substr(0, colon), value);
    }
    a.body = raw.substr(head_end + 4);
    return a;
}

// A server started with its own data folder, an engine address nobody
// answers at (unless `env` gives one) and the engine left unmanaged.
class RunningServer {
public:
    explicit RunningServer(std::map<std::string, std::string> env = {},
                           std::string program = VELMORA_STUDIO_EXE)
        : port(free_port()) {
        env.emplace("VELMORA_COMFY_URL", "http://127.0.0.1:" + std::to_string(free_port()));
        env.emplace("VELMORA_COMFY_MANAGED", "0");
        StudioProcess::Options o;
        o.args = {"--server", "--host", "127.0.0.1", "--port", std::to_string(port)};
        o.env = std::move(env);
        o.program = std::move(program);
        process = std::make_unique<StudioProcess>(home, std::move(o));
        listening = process->wait_listening(port);
    }

    HttpAnswer call(const std::string& method, const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& headers = {},
                    const std::string& body = "") const {
        return http_call(port, method, path, headers, body);
    }
    std::filesystem::path data() const { return home.path() / "data"; }

    velmora::testing::TempDir home;
    int port;
    std::unique_ptr<StudioProcess> process;
    bool listening = false;
};

}  // namespace velmora::app::test
