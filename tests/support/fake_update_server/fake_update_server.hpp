// A scriptable update server on a loopback port, on a thread of its own: the
// signed manifest under /v1/updates/latest.json and installer files at any
// path, with range requests (206, 416), error statuses, redirects, a stall,
// a cut after N bytes, a source that keeps sending, and a log of requests.
// Header-only; scripts may change while it runs.
#pragma once

#include "support/loopback_server.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::test {

struct ManifestScript {
    int status = 404;  // 200 sends `body`
    std::string body;
    std::string content_type = "application/json";
    std::string redirect_to;  // a path: answered 302 with that Location
    bool stall = false;       // never answers
    std::chrono::milliseconds delay{0};  // before the answer
};

struct FileScript {
    std::string body;
    int status = 0;             // non-zero: this status with an empty body
    std::string redirect_to;    // a path: answered 302 with that Location
    bool ignore_range = false;  // a range request gets 200 and the whole file
    bool always_416 = false;    // every request gets 416
    bool always_206 = false;    // 206 and the whole file even without a range
    std::optional<std::size_t> cut_after;    // the connection drops after this many body bytes
    std::optional<std::size_t> stall_after;  // nothing more after this many body bytes
    std::string extra;                       // bytes sent after the body, beyond Content-Length
    bool no_length = false;                  // the body ends with the connection, no Content-Length
    std::size_t chunk = 65536;
    std::chrono::milliseconds chunk_delay{0};
};

class FakeUpdateServer {
public:
    FakeUpdateServer()
        : work_(asio::make_work_guard(io_)),
          server_(io_, [this](const ReceivedRequest& r, tcp::socket& s) { return handle(r, s); }) {
        thread_ = std::thread([this] { io_.run(); });
    }
    ~FakeUpdateServer() {
        io_.stop();
        thread_.join();
    }
    FakeUpdateServer(const FakeUpdateServer&) = delete;
    FakeUpdateServer& operator=(const FakeUpdateServer&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
    std::string url(const std::string& path) const { return base_url() + path; }

    void set_manifest(ManifestScript script) {
        std::lock_guard hold(mutex_);
        manifest_ = std::move(script);
    }
    void set_file(const std::string& path, FileScript script) {
        std::lock_guard hold(mutex_);
        files_[path] = std::make_shared<const FileScript>(std::move(script));
    }
    std::vector<ReceivedRequest> requests() const {
        std::lock_guard hold(mutex_);
        return log_;
    }
    std::vector<ReceivedRequest> requests_for(const std::string& path) const {
        std::vector<ReceivedRequest> out;
        for (auto& r : requests())
            if (r.target.substr(0, r.target.find('?')) == path) out.push_back(r);
        return out;
    }

private:
    static asio::awaitable<void> stall_forever(tcp::socket& socket) {
        asio::steady_timer t(socket.get_executor(), std::chrono::hours(24));
        co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    }

    static asio::awaitable<bool> redirect(tcp::socket& socket, std::string location) {
        FieldList fields;
        fields.emplace_back("Location", std::move(location));
        co_return co_await write_answer(socket, 302, std::move(fields), std::string());
    }

    static std::optional<std::size_t> range_start(const ReceivedRequest& r) {
        const auto range = r.header("Range");
        if (!range || range->rfind("bytes=", 0) != 0) return std::nullopt;
        std::size_t first = 0;
        std::from_chars(range->data() + 6, range->data() + range->size(), first);
        return first;
    }

    asio::awaitable<bool> handle(const ReceivedRequest& r, tcp::socket& socket) {
        const std::string path = r.target.substr(0, r.target.find('?'));
        std::optional<ManifestScript> manifest;
        std::shared_ptr<const FileScript> file;
        {
            std::lock_guard hold(mutex_);
            log_.push_back(r);
            if (path == "/v1/updates/latest.json") manifest = manifest_;
            if (const auto it = files_.find(path); it != files_.end()) file = it->second;
        }
        if (manifest) {
            if (manifest->stall) co_await stall_forever(socket);
            if (manifest->delay.count() > 0) {
                asio::steady_timer t(socket.get_executor(), manifest->delay);
                co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
            }
            if (!manifest->redirect_to.empty()) co_return co_await redirect(socket, manifest->redirect_to);
            FieldList fields;
            fields.emplace_back("Content-Type", manifest->content_type);
            std::string body = manifest->status == 200 ? manifest->body : std::string();
            co_return co_await write_answer(socket, manifest->status, std::move(fields), std::move(body));
        }
        if (!file) co_return co_await write_answer(socket, 404, FieldList(), std::string());
        if (file->status) co_return co_await write_answer(socket, file->status, FieldList(), std::string());
        if (!file->redirect_to.empty()) co_return co_await redirect(socket, file->redirect_to);
        co_return co_await send_file(*file, range_start(r), socket);
    }

    static asio::awaitable<bool> send_file(const FileScript& f, std::optional<std::size_t> start, tcp::socket& socket) {
        std::size_t first = 0;
        std::string head;
        if (f.always_416 || (start && *start >= f.body.size())) {
            co_await write_text(socket, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                                            std::to_string(f.body.size()) + "\r\nContent-Length: 0\r\n\r\n");
            co_return true;
        }
        if ((start && !f.ignore_range) || f.always_206) {
            first = start.value_or(0);
            head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
                   std::to_string(f.body.size() - 1) + "/" + std::to_string(f.body.size()) + "\r\n";
        } else {
            head = "HTTP/1.1 200 OK\r\n";
        }
        if (!f.no_length) head += "Content-Length: " + std::to_string(f.body.size() - first) + "\r\n";
        head += "Connection: close\r\n\r\n";
        co_await write_text(socket, head);
        // The body from `first`, then the extra bytes.
        const std::size_t total = f.body.size() - first + f.extra.size();
        const auto byte_at = [&](std::size_t i) {
            return i < f.body.size() - first ? f.body.data() + first + i : f.extra.data() + (i - (f.body.size() - first));
        };
        std::size_t sent = 0;
        while (sent < total) {
            std::size_t n = std::min(f.chunk, total - sent);
            if (sent < f.body.size() - first) n = std::min(n, f.body.size() - first - sent);
            if (f.cut_after) n = std::min(n, *f.cut_after - std::min(*f.cut_after, sent));
            if (f.stall_after) n = std::min(n, *f.stall_after - std::min(*f.stall_after, sent));
            if (n == 0) {
                if (f.stall_after && sent >= *f.stall_after) co_await stall_forever(socket);
                co_return false;  // the cut: the connection drops
            }
            auto [ec, written] =
                co_await asio::async_write(socket, asio::buffer(byte_at(sent), n), asio::as_tuple(asio::use_awaitable));
            if (ec) co_return false;
            sent += written;
            if (f.chunk_delay.count() > 0) {
                asio::steady_timer t(socket.get_executor(), f.chunk_delay);
                co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
            }
        }
        co_return false;
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    LoopbackServer server_;
    std::thread thread_;
    mutable std::mutex mutex_;
    ManifestScript manifest_;
    // Shared with running answers, so a large body is never copied.
    std::map<std::string, std::shared_ptr<const FileScript>> files_;
    std::vector<ReceivedRequest> log_;
};

}  // namespace velmora::test
