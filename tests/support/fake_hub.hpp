// A scripted model hub on a loopback port: repository metadata under
// /api/models/<repo>, and files served by path with byte ranges, refused
// ranges (416), refusals, redirects, short bodies and stalls. Header-only,
// on top of LoopbackServer.
#pragma once

#include "support/loopback_server.hpp"

#include <map>
#include <optional>
#include <string>

namespace velmora::test {

struct HubFile {
    std::string body;
    bool ranges = true;             // false: a Range is ignored (200 with the whole body)
    int status = 0;                 // not 0: answered with this status and no body
    std::optional<std::string> redirect_to = std::nullopt;  // 302 to this address
    bool total_on_416 = true;       // the 416 answer names the total in Content-Range
    std::optional<std::string> content_range = std::nullopt;  // replaces the 206 answer's Content-Range
    bool with_length = true;        // false: no Content-Length, the end marked by closing
    std::size_t cut_after = std::string::npos;  // the connection closes after this many body bytes...
    Gate* stall = nullptr;          // ...or, with a gate, the rest follows once it opens
};

class FakeHub {
public:
    explicit FakeHub(asio::io_context& io)
        : server_(io, [this](const ReceivedRequest& r, tcp::socket& s) { return answer(r, s); }) {}

    std::string url(std::string_view path = "") const { return server_.url(path); }
    const std::vector<ReceivedRequest>& requests() const { return server_.requests(); }
    // Requests whose path (query aside) is `path`.
    std::vector<ReceivedRequest> requests_for(std::string_view path) const {
        std::vector<ReceivedRequest> out;
        for (const auto& r : requests())
            if (std::string_view(r.target).substr(0, r.target.find('?')) == path) out.push_back(r);
        return out;
    }

    std::map<std::string, HubFile> files;  // by path
    // "/api/models/<repo>" -> (status, body)
    std::map<std::string, std::pair<int, std::string>> models;

private:
    static std::size_t range_start(const ReceivedRequest& r) {
        const auto v = r.header("Range");
        if (!v || !v->starts_with("bytes=")) return 0;
        std::size_t n = 0;
        std::from_chars(v->data() + 6, v->data() + v->size(), n);
        return n;
    }

    // What one request gets: the bytes to send, and with a stall the rest
    // after the gate opens.
    struct Reply {
        std::string first;
        std::string rest = {};
        Gate* gate = nullptr;
        bool keep = true;
    };

    Reply reply(const ReceivedRequest& r) const {
        const std::string path = r.target.substr(0, r.target.find('?'));
        if (const auto m = models.find(path); m != models.end())
            return {answer_bytes(m->second.first, {{"Content-Type", "application/json"}}, m->second.second)};
        const auto it = files.find(path);
        if (it == files.end()) return {answer_bytes(404, {}, "")};
        const HubFile& f = it->second;
        if (f.redirect_to) return {answer_bytes(302, {{"Location", *f.redirect_to}}, "")};
        if (f.status != 0) return {answer_bytes(f.status, {}, "")};
        const std::size_t size = f.body.size();
        const bool ranged = r.header("Range").has_value() && f.ranges;
        const std::size_t from = ranged ? range_start(r) : 0;
        if (ranged && from >= size) {
            FieldList h;
            if (f.total_on_416) h.emplace_back("Content-Range", "bytes */" + std::to_string(size));
            return {answer_bytes(416, h, "")};
        }
        std::string head = ranged ? "HTTP/1.1 206 Partial\r\n" : "HTTP/1.1 200 OK\r\n";
        if (ranged)
            head += "Content-Range: " +
                    f.content_range.value_or("bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" +
                                             std::to_string(size)) +
                    "\r\n";
        if (f.with_length)
            head += "Content-Length: " + std::to_string(size - from) + "\r\n";
        else
            head += "Connection: close\r\n";
        head += "\r\n";
        if (r.method == "HEAD") return {head};
        const std::string body = f.body.substr(from);
        const std::size_t cut = std::min(body.size(), f.cut_after);
        if (f.stall) return {head + body.substr(0, cut), body.substr(cut), f.stall, f.with_length};
        return {head + body.substr(0, cut), "", nullptr, cut == body.size() && f.with_length};
    }

    asio::awaitable<bool> answer(const ReceivedRequest& r, tcp::socket& socket) {
        Reply out = reply(r);
        co_await write_text(socket, std::move(out.first));
        if (out.gate) {
            co_await out.gate->wait();
            co_await write_text(socket, std::move(out.rest));
        }
        co_return out.keep;
    }

    LoopbackServer server_;
};

}  // namespace velmora::test
