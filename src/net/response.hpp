// The answers route code returns: JSON, bytes, text, files, redirects,
// chunked streams and server-sent events, with headers and cookies. The
// server writes them; a route never touches the socket.
#pragma once

#include "core/json.hpp"
#include "net/asio.hpp"
#include "net/cookies.hpp"
#include "net/headers.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::net {

// The server's side of a streamed answer.
class StreamWriter {
public:
    virtual ~StreamWriter() = default;
    // Sends `data` as one chunk at once (an empty text sends nothing).
    // Throws boost::system::system_error when the client has gone.
    virtual boost::asio::awaitable<void> write(std::string data) = 0;
};

// Produces a streamed body. When the client goes away while it runs, the
// producer is cancelled (its pending co_await throws operation_aborted), so
// its clean-up runs and nothing more is sent.
using StreamProducer = std::function<boost::asio::awaitable<void>(StreamWriter&)>;

class Response {
public:
    enum class Kind { bytes, file, stream };

    // 200 with an empty body.
    Response() = default;

    // The compact JSON text (non-ASCII kept), "application/json".
    static Response json(const Json& body, int status = 200);
    static Response bytes(std::string body, std::string content_type, int status = 200);
    // "text/plain; charset=utf-8".
    static Response text(std::string body, int status = 200);
    // "text/html; charset=utf-8".
    static Response html(std::string body, int status = 200);
    // No body and no Content-Type (204, 304 and the like).
    static Response empty(int status);
    // The file's bytes, read from disk as they are sent. `content_type` ""
    // means the type its extension gives. The server adds Content-Length,
    // Last-Modified and ETag, answers 304 to a matching If-None-Match or
    // If-Modified-Since, and a missing file fails the request with 500.
    static Response file(std::filesystem::path path, std::string content_type = "");
    // Location is the URL quoted as browsers need it; 307 by default.
    static Response redirect(std::string_view url, int status = 307);
    // A chunked body; headers go out before the producer starts.
    static Response stream(StreamProducer producer, std::string content_type, int status = 200);
    // Server-sent events: "text/event-stream; charset=utf-8" with
    // "Cache-Control: no-cache".
    static Response event_stream(StreamProducer producer);

    int status() const { return status_; }
    Kind kind() const { return kind_; }
    const std::string& body() const { return body_; }
    // The body moved out, for the writer that sends it; the body is empty after.
    std::string take_body() { return std::exchange(body_, {}); }
    const std::filesystem::path& file_path() const { return file_; }
    const StreamProducer& producer() const { return producer_; }
    const Headers& headers() const { return headers_; }
    std::optional<std::string> get_header(std::string_view name) const { return find_header(headers_, name); }

    // Sets a header, replacing every field of that name.
    Response& header(std::string name, std::string value) &;
    Response&& header(std::string name, std::string value) && {
        return std::move(header(std::move(name), std::move(value)));
    }
    // Adds a field even when one of that name exists.
    Response& append_header(std::string name, std::string value) &;
    Response&& append_header(std::string name, std::string value) && {
        return std::move(append_header(std::move(name), std::move(value)));
    }
    Response& set_cookie(const Cookie& cookie) & {
        return append_header("Set-Cookie", format_set_cookie(cookie));
    }
    Response&& set_cookie(const Cookie& cookie) && { return std::move(set_cookie(cookie)); }
    Response& set_status(int status) & {
        status_ = status;
        return *this;
    }
    Response&& set_status(int status) && { return std::move(set_status(status)); }

private:
    int status_ = 200;
    Kind kind_ = Kind::bytes;
    Headers headers_;
    std::string body_;
    std::filesystem::path file_;
    StreamProducer producer_;
};

// One server-sent event carrying `data` (each line of it as a "data:" line),
// with an "event:" line first when `event` is not empty.
std::string sse_event(std::string_view data, std::string_view event = {});

}  // namespace velmora::net
