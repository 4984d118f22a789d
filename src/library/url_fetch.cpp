/*
 * Downloads one address in a loop that makes one request per pass. Each pass takes both the URL
 * and the pinned connection from the same checked target; a redirect is resolved against that
 * target, checked in turn, and replaces it for the next pass. Any other answer ends the loop,
 * either by refusal or by reading its body up to the cap.
 */
#include "library/url_fetch.hpp"

#include "net/http_error.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <optional>

namespace velmora::library {

namespace {

constexpr std::string_view USER_AGENT = "Mozilla/5.0 Velmora";

bool is_redirect(int status) {
    // Other 3xx codes, such as 304, are judged like any final status.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

net::HttpError download_failed(std::string_view why) {
    return net::HttpError(DOWNLOAD_FAILED, {why});
}

net::HttpError site_answered(int status) {
    return net::HttpError(SITE_ANSWERED, {std::to_string(status)});
}

// Connects the request to the first checked address, whatever host name
// the address carries, so the HTTP client never resolves the name again.
std::string pinned_connection(const PublicTarget& target) {
    const std::string& address = target.addresses.front();
    const bool v6 = address.find(':') != std::string::npos;
    // The empty host and port before the address match every request. An IPv6 address contains
    // colons itself, so brackets keep it apart from the port.
    return "::" + (v6 ? "[" + address + "]" : address) + ":" + std::to_string(target.port);
}

// Handles relative and absolute targets: "y.png" against a base path of /a/x.png gives /a/y.png,
// while an absolute address replaces the base entirely. The result can therefore name another host
// and has to be validated before use.
std::string resolve_location(const std::string& base, std::string_view location) {
    const auto ref = boost::urls::parse_uri_reference(location);
    const auto from = boost::urls::parse_uri(base);
    if (!ref || !from) throw download_failed("Invalid redirect address: " + std::string(location));
    boost::urls::url out;
    if (!boost::urls::resolve(*from, *ref, out))
        throw download_failed("Invalid redirect address: " + std::string(location));
    return std::string(out.buffer());
}

// Thrown from the chunk callback to break off the read, and kept distinct from the exceptions
// reported as failed downloads.
struct TooLarge {};

}  // namespace

boost::asio::awaitable<FetchedUrl> fetch_url(net::HttpClient& http, std::string url,
                                             const UrlFetchOptions& options) {
    PublicTarget target = co_await _validate_public_url(std::move(url), options.checks);
    std::string body;
    bool too_large = false;
    // Counts the redirects followed so far. With a limit of 5, hops 0 to 5 allow six requests, and
    // a redirect answered at hop 5 is refused.
    for (int hop = 0;; ++hop) {
        net::HttpRequest req;
        req.url = target.url;
        req.user_agent = std::string(USER_AGENT);
        req.follow_redirects = false;
        // A proxy would make the connection itself, and the pinned address would no longer decide
        // where the request goes.
        req.no_proxy = true;
        // A picture served with a content coding is decoded; the size cap
        // counts the decoded bytes, so a compressed bomb stops at it.
        req.decode_content = true;
        // Starts afresh with each request, so a chain of redirects can take several times this
        // long in total.
        req.total_timeout = options.timeout;
        req.connect_to = {pinned_connection(target)};

        std::optional<net::HttpStream> stream;
        try {
            stream.emplace(co_await http.open(std::move(req)));
        } catch (const std::exception& e) {
            throw download_failed(e.what());
        }
        const int status = stream->status();
        if (is_redirect(status)) {
            if (hop >= _MAX_URL_REDIRECTS) throw net::HttpError(TOO_MANY_REDIRECTS);
            const auto location = stream->headers().get("Location");
            if (!location || location->empty()) throw site_answered(status);
            // Resolved while the stream is still open and target still holds the address that sent
            // this redirect.
            std::string next = resolve_location(target.url, *location);
            stream.reset();  // closed unread
            target = co_await _validate_public_url(std::move(next), options.checks);
            continue;
        }
        // Outside the try blocks, so whatever check_status throws reaches the caller unchanged
        // rather than as a failed download.
        if (options.check_status)
            options.check_status(status);
        else if (status != 200)
            throw site_answered(status);
        try {
            co_await stream->read_chunks([&](std::string_view chunk) {
                body.append(chunk);
                // Tested after the append: a body of exactly max_bytes passes, and an oversized
                // one exceeds the cap by no more than its last chunk.
                if (body.size() > options.max_bytes) throw TooLarge{};
            });
        } catch (const TooLarge&) {
            too_large = true;
        } catch (const std::exception& e) {
            throw download_failed(e.what());
        }
        break;
    }
    if (too_large) throw net::HttpError(IMAGE_TOO_LARGE);
    co_return FetchedUrl{std::move(target.url), std::move(body)};
}

std::string name_from_url(std::string_view url) {
    // For a path of /pics/cat.png/?w=2 this leaves /pics/cat.png/, then /pics/cat.png, and finally
    // cat.png. Input made only of slashes gives an empty name.
    std::string_view s = url.substr(0, url.find('?'));
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    const auto slash = s.rfind('/');
    return std::string(slash == std::string_view::npos ? s : s.substr(slash + 1));
}

}  // namespace velmora::library
