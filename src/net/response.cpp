/*
 * Builds answers as plain values: each named constructor fills a fresh Response, and `kind_` says
 * whether the body is in `body_`, `file_` or `producer_`. Nothing is read, run or sent here; files
 * and producers are only stored for whoever writes the answer.
 */
#include "net/response.hpp"

#include "net/url_codec.hpp"

#include <algorithm>

namespace velmora::net {

Response Response::json(const Json& body, int status) {
    return bytes(dumps_compact(body), "application/json", status);
}

Response Response::bytes(std::string body, std::string content_type, int status) {
    Response r;
    r.status_ = status;
    r.body_ = std::move(body);
    if (!content_type.empty()) r.headers_.push_back({"Content-Type", std::move(content_type)});
    return r;
}

Response Response::text(std::string body, int status) {
    return bytes(std::move(body), "text/plain; charset=utf-8", status);
}

Response Response::html(std::string body, int status) {
    return bytes(std::move(body), "text/html; charset=utf-8", status);
}

Response Response::empty(int status) {
    Response r;
    r.status_ = status;
    return r;
}

Response Response::file(std::filesystem::path path, std::string content_type) {
    Response r;
    r.kind_ = Kind::file;
    r.file_ = std::move(path);
    if (!content_type.empty()) r.headers_.push_back({"Content-Type", std::move(content_type)});
    return r;
}

Response Response::redirect(std::string_view url, int status) {
    Response r;
    r.status_ = status;
    // "%" is among the characters left alone, so a URL that is already encoded is not encoded
    // twice: "/a%20b" stays as it is.
    r.headers_.push_back({"Location", quote(url, ":/%#?=@[]!$&'()*+,;")});
    return r;
}

Response Response::stream(StreamProducer producer, std::string content_type, int status) {
    Response r;
    r.status_ = status;
    r.kind_ = Kind::stream;
    r.producer_ = std::move(producer);
    if (!content_type.empty()) r.headers_.push_back({"Content-Type", std::move(content_type)});
    return r;
}

Response Response::event_stream(StreamProducer producer) {
    return stream(std::move(producer), "text/event-stream; charset=utf-8")
        .header("Cache-Control", "no-cache");
}

Response& Response::header(std::string name, std::string value) & {
    // Names compare without case, so "content-type" replaces "Content-Type"; the new field goes to
    // the end.
    std::erase_if(headers_, [&](const Header& h) { return iequals(h.name, name); });
    headers_.push_back({std::move(name), std::move(value)});
    return *this;
}

Response& Response::append_header(std::string name, std::string value) & {
    // Keeps earlier fields of the same name, which set_cookie() needs: each cookie takes its own
    // Set-Cookie field.
    headers_.push_back({std::move(name), std::move(value)});
    return *this;
}

std::string sse_event(std::string_view data, std::string_view event) {
    std::string out;
    if (!event.empty()) {
        out += "event: ";
        out += event;
        out += '\n';
    }
    // Runs at least once, so empty data still gives one "data: " line. "a\nb" gives "data: a" and
    // "data: b"; a trailing newline adds an empty data line.
    while (true) {
        const auto nl = data.find('\n');
        out += "data: ";
        out += data.substr(0, nl);
        out += '\n';
        if (nl == std::string_view::npos) break;
        data.remove_prefix(nl + 1);
    }
    // The blank line ends the event; without it a client would go on collecting lines.
    out += '\n';
    return out;
}

}  // namespace velmora::net
