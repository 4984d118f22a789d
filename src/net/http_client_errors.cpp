// Turning curl's result codes into HttpClientError, and the address checks
// the client needs. A message names the method, the origin and the path of
// the request, never its query, user info or headers, which may hold secrets.
#include <memory>

#include "net/headers.hpp"
#include "net/http_client_transfer.hpp"

namespace velmora::net::detail {

namespace {

struct UrlParts {
    std::string scheme, host, port, path;
};

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// curl allocates the text, so it is copied and released with curl_free. A part the address lacks
// comes back empty.
std::string part(CURLU* url, CURLUPart which, unsigned flags) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, flags) != CURLUE_OK) return {};
    std::string out(text);
    curl_free(text);
    return out;
}

// CURLU_NON_SUPPORT_SCHEME lets addresses with other schemes parse too, so a message can still
// describe them. port_flags decides whether a missing port stays empty or is filled in from the
// scheme.
std::optional<UrlParts> split_url(const std::string& address, unsigned port_flags) {
    UrlHandle url(curl_url(), &curl_url_cleanup);
    if (!url ||
        curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    return UrlParts{part(url.get(), CURLUPART_SCHEME, 0), part(url.get(), CURLUPART_HOST, 0),
                    part(url.get(), CURLUPART_PORT, port_flags), part(url.get(), CURLUPART_PATH, 0)};
}

// "GET http://host:port/path", for messages.
std::string describe(const Transfer& t) {
    const auto parts = split_url(t.c.url, 0);
    // The unparsed address is not echoed, since it could hold a secret.
    if (!parts) return t.c.method + " (address not understood)";
    std::string text = t.c.method + " " + parts->scheme + "://" + parts->host;
    // Only a port written in the address appears: host:8443/a?x=1 is shown as host:8443/a.
    if (!parts->port.empty()) text += ":" + parts->port;
    return text + parts->path;
}

HttpClientError::Kind kind_of(CURLcode code) {
    using Kind = HttpClientError::Kind;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
            return Kind::connect;
        case CURLE_OPERATION_TIMEDOUT:
            return Kind::timeout;
        case CURLE_TOO_MANY_REDIRECTS:
            return Kind::too_many_redirects;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        // A body cut short is a fault of the answer, not of the connection.
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_BAD_CONTENT_ENCODING:
            return Kind::protocol;
        default:
            return Kind::other;
    }
}

}  // namespace

HttpClientError client_error(const Transfer& t, HttpClientError::Kind kind, std::string_view what) {
    return HttpClientError(kind, std::string(what) + " (" + describe(t) + ")");
}

std::exception_ptr curl_error(const Transfer& t, CURLcode code) {
    // The callbacks stop curl by returning 0, which it reports as a plain write error. The
    // recorded causes are therefore tested first, and a sink's exception is passed on as it was
    // thrown.
    if (t.c.sink_error) return t.c.sink_error;
    if (t.c.headers_too_large)
        return std::make_exception_ptr(
            client_error(t, HttpClientError::Kind::protocol, "Response headers too large"));
    return std::make_exception_ptr(client_error(t, kind_of(code), curl_easy_strerror(code)));
}

bool same_origin(const std::string& a, const std::string& b) {
    // Default ports are filled in, so http on host equals http on host:80, while https on host has
    // port 443 and differs. An address that cannot be parsed matches nothing, not even itself.
    const auto x = split_url(a, CURLU_DEFAULT_PORT);
    const auto y = split_url(b, CURLU_DEFAULT_PORT);
    return x && y && iequals(x->scheme, y->scheme) && iequals(x->host, y->host) && x->port == y->port;
}

}  // namespace velmora::net::detail
