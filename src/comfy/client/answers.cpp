/*
 * Turns a finished HTTP answer into JSON and gives JSON values and path parts their text form. An
 * answer's body is first brought to UTF-8 by the charset its Content-Type names, a blank one
 * becomes null, and the rest is parsed on the spot or on the worker pool, depending on size. The
 * functions share no state, so they can be called in any order.
 */
#include "comfy/client/answers.hpp"

#include "core/text.hpp"
#include "net/headers.hpp"
#include "net/loop.hpp"
#include "net/url_codec.hpp"

#include <stdexcept>

namespace velmora::comfy::detail {

namespace {

// Bodies this large are parsed on the worker pool so the loop keeps moving
// (a full node catalogue runs to megabytes).
constexpr std::size_t POOL_PARSE_BYTES = 1 << 20;

// The charset parameter of a Content-Type, lower-cased; "" when none.
std::string charset_of(std::string_view content_type) {
    std::size_t pos = 0;
    // The search starts at the first ";", so the media type itself is not examined, and the first
    // charset found wins: 'text/html; Charset="UTF-8"' gives "utf-8".
    while ((pos = content_type.find(';', pos)) != std::string_view::npos) {
        ++pos;
        std::string_view param = content_type.substr(pos);
        param = param.substr(0, param.find(';'));
        const auto eq = param.find('=');
        if (eq == std::string_view::npos) continue;
        if (!net::iequals(py_strip(param.substr(0, eq)), "charset")) continue;
        std::string value = py_strip(param.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return py_lower(value);
    }
    return "";
}

std::string decoded_body(const net::HttpResponse& answer) {
    const std::string charset = charset_of(answer.headers.get("Content-Type").value_or(""));
    if (charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "us-ascii" ||
        charset == "ascii")
        return answer.body;
    if (charset == "iso-8859-1" || charset == "latin-1" || charset == "latin1")
        return latin1_to_utf8(answer.body);
    throw std::runtime_error("Unsupported charset of an engine answer: " + charset);
}

}  // namespace

boost::asio::awaitable<Json> parse_answer(const net::HttpResponse& answer) {
    std::string text = decoded_body(answer);
    if (text.find_first_not_of(" \t\n\r\v\f") == std::string::npos) co_return Json(nullptr);
    if (text.size() < POOL_PARSE_BYTES) co_return parse(text);
    // The worker reads `text` by reference; it lives in this coroutine's frame, which has to stay
    // alive until the parse ends.
    co_return co_await net::run_blocking([&text] { return parse(text); });
}

std::string text_form(const Json& value) {
    if (value.is_string()) return std::string(value.get_string());
    if (value.is_null()) return "";
    return dumps_compact(value);
}

std::string quote_segment(std::string_view s) {
    return net::quote(s, "");
}

}  // namespace velmora::comfy::detail
