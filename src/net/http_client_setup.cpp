// Setting up one hop of a transfer on its easy handle, and the header and
// body callbacks curl calls on its thread.
#include <boost/asio/post.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "net/headers.hpp"
#include "net/http_client_transfer.hpp"

namespace velmora::net::detail {

namespace {

// A malicious server could otherwise send headers without end.
constexpr std::size_t MAX_HEADER_BYTES = 1 << 20;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// A redirect this transfer follows (curl names its target once the hop ends).
bool will_follow(const Transfer& t) {
    const int status = t.c.status;
    if (!t.request.follow_redirects) return false;
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return false;
    const auto location = t.c.headers.get("Location");
    return location && !location->empty();
}

// A body kept in memory gets its announced size at once, rather than
// growing (and being copied) piece by piece; a size past the limit is left
// to fail as it arrives.
void reserve_memory(Transfer& t) {
    const auto length = t.c.headers.get("Content-Length");
    std::uint64_t size = 0;
    if (!length || std::from_chars(length->data(), length->data() + length->size(), size).ec != std::errc{})
        return;
    if (size <= HttpClient::MAX_BODY_BYTES) t.c.memory.reserve(static_cast<std::size_t>(size));
}

// At the end of an answer's header block: a final answer's body is either
// skipped (a redirect this transfer follows) or delivered, and a stream that
// waits for its head gets it now, before any body byte.
void end_of_head(Transfer& t) {
    auto& c = t.c;
    if (c.status < 200 || c.body != Transfer::CurlSide::Body::unknown) return;  // interim answer, or trailers
    c.body = will_follow(t) ? Transfer::CurlSide::Body::discard : Transfer::CurlSide::Body::deliver;
    if (c.body == Transfer::CurlSide::Body::deliver && c.sink.kind == SinkKind::memory) reserve_memory(t);
    if (c.body == Transfer::CurlSide::Body::deliver && c.sink.kind == SinkKind::pending) {
        c.head_posted = true;
        asio::post(t.loop, [self = t.shared_from_this(), head = take_head(t)]() mutable {
            self->head_arrived(std::move(head));
        });
    }
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    t.c.header_bytes += length;
    if (t.c.header_bytes > MAX_HEADER_BYTES) {
        t.c.headers_too_large = true;
        return 0;
    }
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // "HTTP/1.1 200 OK": a new answer, an interim 1xx or the final one.
        t.c.headers = {};
        t.c.status = 0;
        if (const auto space = line.find(' '); space != std::string_view::npos)
            std::from_chars(line.data() + space + 1, line.data() + line.size(), t.c.status);
    } else if (line.empty()) {
        end_of_head(t);
    } else if (line.front() == ' ' || line.front() == '\t') {
        t.c.headers.append_to_last(trim(line));  // obsolete line folding
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
        t.c.headers.add(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    }
    return length;
}

void write_sink(Transfer& t, const char* data, std::size_t length) {
    auto& c = t.c;
    switch (c.sink.kind) {
        case SinkKind::memory:
            if (c.memory.size() + length > HttpClient::MAX_BODY_BYTES)
                throw client_error(t, HttpClientError::Kind::protocol, "Response body too large");
            c.memory.append(data, length);
            break;
        case SinkKind::file:
            if (std::fwrite(data, 1, length, c.file) != length)
                throw client_error(t, HttpClientError::Kind::other,
                                   "Could not write " + c.sink.path.string() + ": " + std::strerror(errno));
            break;
        case SinkKind::chunks:
            c.sink.on_chunk(std::string_view(data, length));
            break;
        case SinkKind::pending:
            break;
    }
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    auto& c = t.c;
    const std::size_t length = size * count;
    if (c.body == Transfer::CurlSide::Body::unknown) end_of_head(t);
    if (c.body == Transfer::CurlSide::Body::discard) return length;     // a redirect being followed
    if (c.sink.kind == SinkKind::pending) return CURL_WRITEFUNC_PAUSE;  // until the loop picks a sink
    try {
        write_sink(t, data, length);
    } catch (...) {
        c.sink_error = std::current_exception();
        return 0;
    }
    t.received.fetch_add(length);
    if (c.sink.report_progress && !t.progress_posted.exchange(true)) {
        asio::post(t.loop, [self = t.shared_from_this()] {
            self->progress_posted.store(false);
            self->report_progress();
        });
    }
    return length;
}

std::string range_text(const ByteRange& range) {
    std::string text = std::to_string(range.first) + "-";
    if (range.last) text += std::to_string(*range.last);
    return text;
}

void add_header(curl_slist*& list, const std::string& name, const std::string& value) {
    // "Name:" with nothing after it would remove the header; "Name;" sends it empty.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
}

// A file part's bytes read in place by curl (curl_mime_data would copy
// them first); the request, which owns them, outlives the transfer.
struct PartReader {
    std::string_view bytes;
    std::size_t at = 0;
};

std::size_t read_part(char* buffer, std::size_t size, std::size_t count, void* arg) {
    auto& r = *static_cast<PartReader*>(arg);
    const std::size_t n = std::min(size * count, r.bytes.size() - r.at);
    std::memcpy(buffer, r.bytes.data() + r.at, n);
    r.at += n;
    return n;
}

int seek_part(void* arg, curl_off_t offset, int origin) {
    auto& r = *static_cast<PartReader*>(arg);
    if (origin != SEEK_SET || offset < 0 || std::uint64_t(offset) > r.bytes.size()) return CURL_SEEKFUNC_CANTSEEK;
    r.at = std::size_t(offset);
    return CURL_SEEKFUNC_OK;
}

void free_part(void* arg) {
    delete static_cast<PartReader*>(arg);
}

CURLcode build_mime(Transfer& t, const MultipartBody& body) {
    auto& c = t.c;
    c.mime = curl_mime_init(c.easy);
    for (const auto& part : body.parts) {
        curl_mimepart* p = curl_mime_addpart(c.mime);
        CURLcode rc = CURLE_OK;
        if (const auto* field = std::get_if<FormField>(&part)) {
            rc = curl_mime_name(p, field->name.c_str());
            if (rc == CURLE_OK) rc = curl_mime_data(p, field->value.data(), field->value.size());
        } else {
            const auto& file = std::get<FormFile>(part);
            rc = curl_mime_name(p, file.name.c_str());
            if (rc == CURLE_OK) {
                if (const auto* bytes = std::get_if<std::string>(&file.content))
                    rc = curl_mime_data_cb(p, curl_off_t(bytes->size()), &read_part, &seek_part, &free_part,
                                           new PartReader{*bytes});
                else
                    rc = curl_mime_filedata(p, std::get<std::filesystem::path>(file.content).c_str());
            }
            if (rc == CURLE_OK) rc = curl_mime_filename(p, file.filename.c_str());
            if (rc == CURLE_OK && !file.content_type.empty())
                rc = curl_mime_type(p, file.content_type.c_str());
        }
        if (rc != CURLE_OK) return rc;
    }
    return curl_easy_setopt(c.easy, CURLOPT_MIMEPOST, c.mime);
}

// Method and body of this hop.
CURLcode set_method(Transfer& t) {
    auto& c = t.c;
    const bool is_post = c.method == "POST";
    if (c.method == "HEAD") return curl_easy_setopt(c.easy, CURLOPT_NOBODY, 1L);
    CURLcode rc = CURLE_OK;
    const HttpBody none;
    const HttpBody& body = c.send_body ? t.request.body : none;
    if (const auto* bytes = std::get_if<BytesBody>(&body)) {
        rc = curl_easy_setopt(c.easy, CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(bytes->data.size()));
        if (rc == CURLE_OK) rc = curl_easy_setopt(c.easy, CURLOPT_POSTFIELDS, bytes->data.data());
    } else if (const auto* form = std::get_if<MultipartBody>(&body)) {
        rc = build_mime(t, *form);
    } else if (is_post) {
        rc = curl_easy_setopt(c.easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
        if (rc == CURLE_OK) rc = curl_easy_setopt(c.easy, CURLOPT_POSTFIELDS, "");
    } else if (c.method == "GET") {
        return curl_easy_setopt(c.easy, CURLOPT_HTTPGET, 1L);
    }
    if (rc == CURLE_OK && !is_post) rc = curl_easy_setopt(c.easy, CURLOPT_CUSTOMREQUEST, c.method.c_str());
    return rc;
}

CURLcode set_headers(Transfer& t) {
    auto& c = t.c;
    curl_slist_free_all(c.header_list);
    c.header_list = nullptr;
    c.header_list = curl_slist_append(c.header_list, "Expect:");  // no 100-continue round trip
    if (const auto* bytes = std::get_if<BytesBody>(&t.request.body); bytes && c.send_body) {
        // Without this curl would label the bytes as a url-encoded form.
        c.header_list = curl_slist_append(
            c.header_list,
            bytes->content_type.empty() ? "Content-Type:" : ("Content-Type: " + bytes->content_type).c_str());
    }
    if (c.send_custom_headers) {
        for (const auto& [name, value] : t.request.headers) add_header(c.header_list, name, value);
    }
    return curl_easy_setopt(c.easy, CURLOPT_HTTPHEADER, c.header_list);
}

CURLcode set_limits(Transfer& t) {
    const auto& r = t.request;
    CURL* easy = t.c.easy;
    CURLcode rc = CURLE_OK;
    if (r.connect_timeout)
        rc = curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout->count()));
    if (rc == CURLE_OK && r.total_timeout) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - t.c.started);
        const long left = static_cast<long>(std::max<std::int64_t>(1, (*r.total_timeout - spent).count()));
        rc = curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, left);
    }
    if (rc == CURLE_OK && r.stall_timeout) {
        rc = curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(r.stall_timeout->count()));
    }
    return rc;
}

}  // namespace

HttpResponse take_head(Transfer& t) {
    HttpResponse head;
    head.status = t.c.status;
    char* url = nullptr;
    curl_easy_getinfo(t.c.easy, CURLINFO_EFFECTIVE_URL, &url);
    head.url = url ? url : t.c.url;
    head.headers = std::move(t.c.headers);
    t.c.headers = {};
    return head;
}

// curl guesses "http" for an address without a scheme; only an explicit
// http:// or https:// address is accepted.
static bool has_http_scheme(std::string_view url) {
    const auto colon = url.find("://");
    return colon != std::string_view::npos && (iequals(url.substr(0, colon), "http") || iequals(url.substr(0, colon), "https"));
}

CURLcode configure(Transfer& t) {
    auto& c = t.c;
    if (!has_http_scheme(c.url)) return CURLE_UNSUPPORTED_PROTOCOL;
    const auto& r = t.request;
    CURL* easy = c.easy;
    c.headers = {};
    c.status = 0;
    c.header_bytes = 0;
    c.body = Transfer::CurlSide::Body::unknown;
    CURLcode rc = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_PRIVATE, static_cast<void*>(&t));
    set(CURLOPT_ERRORBUFFER, c.error_buffer);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_URL, c.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's CONNECT answer is not the answer
    if (r.no_proxy) set(CURLOPT_NOPROXY, "*");
    if (r.decode_content) set(CURLOPT_ACCEPT_ENCODING, "");
    curl_slist_free_all(c.connect_to_list);
    c.connect_to_list = nullptr;
    for (const auto& entry : r.connect_to)
        c.connect_to_list = curl_slist_append(c.connect_to_list, entry.c_str());
    set(CURLOPT_CONNECT_TO, c.connect_to_list);
    if (!r.user_agent.empty()) set(CURLOPT_USERAGENT, r.user_agent.c_str());
    if (r.range) set(CURLOPT_RANGE, range_text(*r.range).c_str());
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    set(CURLOPT_WRITEFUNCTION, &on_write);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    // A body bound for a file or a stream comes in larger pieces: with curl's
    // 16 KiB default the per-piece work held a loopback download to about
    // 70 % of curl's own tool, while pieces past the core's own cache are
    // slower to write again. Small answers kept in memory keep the default.
    if (c.sink.kind != SinkKind::memory) set(CURLOPT_BUFFERSIZE, DOWNLOAD_BUFFER);
    if (rc == CURLE_OK) rc = set_limits(t);
    if (rc == CURLE_OK) rc = set_headers(t);
    if (rc == CURLE_OK) rc = set_method(t);
    return rc;
}

}  // namespace velmora::net::detail
