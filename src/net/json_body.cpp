/*
 * Turns a request's in-memory body into a JSON value, a parse error or a not-UTF-8 mark. A JSON
 * body over the size limit takes the same path on the worker pool, and its outcome is stored in
 * the request.
 */
#include "net/json_body.hpp"

#include "core/text.hpp"
#include "net/loop.hpp"
#include "net/request.hpp"

#include <thread>

namespace velmora::net {

bool json_content_type(const std::optional<std::string>& header) {
    if (!header) return true;
    const std::string t = main_type(*header);
    if (!t.starts_with("application/")) return false;
    // "application/" has 12 characters, so "application/problem+json" leaves "problem+json", which
    // passes by its suffix.
    const std::string_view sub = std::string_view(t).substr(12);
    return sub == "json" || sub.ends_with("+json");
}

JsonBodyParse parse_json_body(const Request& req) {
    if (req.reads()) req.reads()->json_parsed_on = std::this_thread::get_id();
    const std::string& body = req.body();
    if (!valid_utf8(body)) return BodyNotUtf8{};
    try {
        return parse(body);
    } catch (const JsonError& e) {
        return e;
    }
}

asio::awaitable<void> parse_large_json_body(Request& req) {
    if (req.body().size() <= JSON_PARSE_ON_POOL_BYTES || !json_content_type(req.header("content-type")))
        co_return;
    req.keep_json_parse(co_await run_blocking([&req] { return parse_json_body(req); }));
}

}  // namespace velmora::net
