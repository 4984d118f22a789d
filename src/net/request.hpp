// One HTTP request (or WebSocket handshake) as route code sees it: method,
// path, query, headers, cookies, peer address, path parameters and body.
#pragma once

#include "core/json.hpp"
#include "net/asio.hpp"
#include "net/headers.hpp"
#include "net/json_body.hpp"
#include "net/multipart.hpp"
#include "net/request_reads.hpp"
#include "net/temp_file.hpp"
#include "net/url_codec.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::net {

// Where a route wants its body: in memory, or streamed to a temporary file
// (large uploads), never whole in memory; `deferred`: the router reads
// nothing and the handler calls Request::read_body itself once its own checks
// passed (a body left unread closes the connection after the answer).
enum class BodyMode { memory, file, deferred };

// Bodies above this many bytes are refused with 413 unless a route says
// otherwise (RouteOptions::max_body).
inline constexpr std::size_t DEFAULT_MAX_BODY = 16 * 1024 * 1024;

struct BodyOptions {
    std::size_t max_body = DEFAULT_MAX_BODY;
    BodyMode mode = BodyMode::memory;
    // The folder of a BodyMode::file body's temporary file; empty: the
    // server's temporary folder.
    std::filesystem::path dir = {};
};

class Request;

namespace detail {
// The connection's side of reading a body; the server implements it.
class BodySource {
public:
    virtual ~BodySource() = default;
    // Reads the whole body into `req` (set_body / set_body_file). Throws
    // HttpError(413) past the limit.
    virtual boost::asio::awaitable<void> read_body(Request& req, const BodyOptions& opts) = 0;
};
}  // namespace detail

class Request {
public:
    // `target` is the raw request target ("/path?query"); `client_host` the
    // peer's IP address as text (an IPv4-mapped IPv6 address already turned
    // back into IPv4), nullopt when the transport gives none.
    Request(std::string method, std::string target, Headers headers,
            std::optional<std::string> client_host = {}, std::uint16_t client_port = 0);

    const std::string& method() const { return method_; }
    const std::string& target() const { return target_; }
    // The path, percent-decoded (invalid UTF-8 as U+FFFD), without the query.
    const std::string& path() const { return path_; }
    // The path as routes match it (routing_path): decoded segment by segment.
    const std::string& route_path() const { return route_path_; }
    std::string_view raw_path() const;
    std::string_view query_string() const;

    // Query parameters in order (blank values kept, "+" as blank).
    const QueryParams& query_params() const { return query_; }
    // The last value of `name`, as a repeated parameter's scalar reading.
    std::optional<std::string> query(std::string_view name) const;
    std::vector<std::string> query_all(std::string_view name) const;

    const Headers& headers() const { return headers_; }
    // The first field of that name, case-insensitive.
    std::optional<std::string> header(std::string_view name) const { return find_header(headers_, name); }
    // The named cookie of the Cookie header (a repeated name: its last value).
    std::optional<std::string> cookie(std::string_view name) const;

    const std::optional<std::string>& client_host() const { return client_host_; }
    std::uint16_t client_port() const { return client_port_; }

    // A path parameter of the matched route ("{item_id}", "{path:path}").
    // Throws std::out_of_range for a name the route does not have (a bug).
    const std::string& path_param(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& path_params() const { return path_params_; }
    void set_path_params(std::vector<std::pair<std::string, std::string>> params) {
        path_params_ = std::move(params);
    }

    // --- body -------------------------------------------------------------
    // The router reads the body before a route's handler runs, as the route's
    // options say; later calls do nothing.
    boost::asio::awaitable<void> read_body(const BodyOptions& opts);
    bool body_read() const { return body_read_; }
    // The body in memory ("" when there was none or it went to a file).
    const std::string& body() const { return body_; }
    // The body's temporary file for BodyMode::file routes; it is removed
    // with the request unless the route takes it (take_body_file).
    const TempFile& body_file() const { return body_file_; }
    TempFile take_body_file() { return std::move(body_file_); }
    std::size_t body_size() const;

    // A large JSON body's parse, done on the worker pool by the router before
    // the handler runs (parse_large_json_body). Validator takes it, once, in
    // place of parsing the body again; nullopt when none was kept.
    void keep_json_parse(JsonBodyParse parsed) { json_parse_ = std::move(parsed); }
    std::optional<JsonBodyParse> take_json_parse() const { return std::exchange(json_parse_, std::nullopt); }

    // The form of a multipart/form-data body (file parts told apart from text
    // fields by their filename) or of an application/x-www-form-urlencoded
    // one; any other body gives an empty form. Parsed on the worker pool;
    // large file parts are spooled to temporary files. A malformed body or a
    // passed limit: HttpError(400) with the parser's message.
    boost::asio::awaitable<Form> form(MultipartLimits limits = {}) const;

    // Where the reads of route code are recorded (tests only; null: none).
    void set_reads(RequestReads* reads) { reads_ = reads; }
    RequestReads* reads() const { return reads_; }

    // --- set by the server ------------------------------------------------
    void set_body_source(detail::BodySource* source) { source_ = source; }
    void set_body(std::string body);
    void set_body_file(TempFile file);
    // Folder for temporary files (upload bodies, spooled parts).
    const std::filesystem::path& temp_dir() const { return temp_dir_; }
    void set_temp_dir(std::filesystem::path dir) { temp_dir_ = std::move(dir); }

private:
    boost::asio::awaitable<Form> read_form(MultipartLimits limits) const;

    std::string method_;
    std::string target_;
    std::string path_;
    std::string route_path_;
    QueryParams query_;
    Headers headers_;
    mutable std::optional<std::vector<std::pair<std::string, std::string>>> cookies_;
    std::optional<std::string> client_host_;
    std::uint16_t client_port_;
    std::vector<std::pair<std::string, std::string>> path_params_;

    detail::BodySource* source_ = nullptr;
    bool body_read_ = false;
    std::string body_;
    TempFile body_file_;
    mutable std::optional<JsonBodyParse> json_parse_;
    std::filesystem::path temp_dir_;
    RequestReads* reads_ = nullptr;
};

// The text form of a peer address: IPv4-mapped IPv6 ("::ffff:1.2.3.4") as
// the IPv4 address, any other address as it is.
std::string unmap_ipv4(std::string_view address);

}  // namespace velmora::net
