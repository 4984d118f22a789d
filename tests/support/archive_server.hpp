// A scriptable file server on a loopback port for download tests: it serves
// one file under any path, honours byte ranges (or ignores them), answers 416
// past the end, redirects "/redirect/..." to "/files/...", and lets a test
// replace any answer: another status, a wrong Content-Range, a short body, a
// stall after part of the body.
#pragma once

#include "support/loopback_server.hpp"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace velmora::test {

class ArchiveServer {
public:
    struct Range {
        std::uint64_t first;
        std::optional<std::uint64_t> last;
    };
    struct Answer {
        int status = 200;
        FieldList headers;
        std::string body;
        // Content-Length sent; none: the body's length.
        std::optional<std::uint64_t> content_length;
        // Sends the head and this many body bytes, then waits without end.
        std::optional<std::size_t> stall_after;
    };
    // May replace the answer to a request (its range, if any, parsed); the
    // default answer is passed in. Runs on the loop.
    using Script = std::function<void(const ReceivedRequest&, const std::optional<Range>&, Answer&)>;

    ArchiveServer(asio::io_context& io, std::string content)
        : content(std::move(content)),
          io_(io),
          server_(io, [this](const ReceivedRequest& r, tcp::socket& s) { return handle(r, s); }) {}

    std::string content;
    bool ranges = true;
    Script script;

    std::string url(std::string_view path) const { return server_.url(path); }
    const std::vector<ReceivedRequest>& requests() const { return server_.requests(); }
    // The Range headers received, in order ("" for none).
    std::vector<std::string> ranges_asked() const {
        std::vector<std::string> out;
        for (const auto& r : requests()) out.push_back(r.header("Range").value_or(""));
        return out;
    }

    static std::optional<Range> parse_range(const std::optional<std::string>& header) {
        if (!header || header->rfind("bytes=", 0) != 0) return std::nullopt;
        const std::string text = header->substr(6);
        const auto dash = text.find('-');
        if (dash == std::string::npos) return std::nullopt;
        Range r{std::stoull(text.substr(0, dash)), std::nullopt};
        if (dash + 1 < text.size()) r.last = std::stoull(text.substr(dash + 1));
        return r;
    }

    Answer default_answer(const std::optional<Range>& range) const {
        const std::uint64_t size = content.size();
        if (!range || !ranges) return {200, {}, content, std::nullopt, std::nullopt};
        if (range->first >= size) return {416, {{"Content-Range", "bytes */" + std::to_string(size)}}, "", {}, {}};
        const std::uint64_t last = std::min(range->last.value_or(size - 1), size - 1);
        return {206,
                {{"Content-Range", "bytes " + std::to_string(range->first) + "-" + std::to_string(last) + "/" +
                                       std::to_string(size)}},
                content.substr(range->first, last - range->first + 1),
                std::nullopt,
                std::nullopt};
    }

private:
    asio::awaitable<bool> handle(const ReceivedRequest& request, tcp::socket& socket) {
        if (request.target.rfind("/redirect/", 0) == 0) {
            FieldList location;
            location.emplace_back("Location", "/files/" + request.target.substr(10));
            co_await write_text(socket, answer_bytes(302, location, ""));
            co_return true;
        }
        const auto range = parse_range(request.header("Range"));
        Answer answer = default_answer(range);
        if (script) script(request, range, answer);
        std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " Status\r\n";
        for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
        head += "Content-Length: " + std::to_string(answer.content_length.value_or(answer.body.size())) + "\r\n\r\n";
        co_await write_text(socket, head);
        if (answer.stall_after) {
            co_await write_text(socket, answer.body.substr(0, *answer.stall_after));
            asio::steady_timer wait(io_, std::chrono::hours(1));
            co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
            co_return false;
        }
        auto [ec, n] = co_await asio::async_write(socket, asio::buffer(answer.body), asio::as_tuple(asio::use_awaitable));
        (void)n;
        // A body shorter than announced ends the connection.
        co_return !ec && answer.content_length.value_or(answer.body.size()) == answer.body.size();
    }

    asio::io_context& io_;
    LoopbackServer server_;
};

}  // namespace velmora::test
