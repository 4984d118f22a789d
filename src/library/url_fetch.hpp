// Fetching a picture from a web address a client gave: every address is
// proved public first (the first one and every redirect target), each
// request connects only to the addresses that were checked, redirects are
// followed here rather than by the HTTP client, and the body is capped while
// it is read.
#pragma once

#include "library/public_url.hpp"
#include "net/http_client.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::library {

// Largest body accepted, in bytes (40 MiB), counted after any
// Content-Encoding is undone.
inline constexpr std::size_t MAX_URL_IMAGE = 41943040;
// Most redirects followed in one fetch.
inline constexpr int _MAX_URL_REDIRECTS = 5;

struct UrlFetchOptions {
    AddressChecks checks;
    // For each request, from its start to the end of its body.
    std::chrono::milliseconds timeout{30000};
    // Judges the status of the answer that ends the redirect chain: it
    // throws to refuse the answer, or returns to take its body. Unset:
    // anything but 200 is refused with 502 "The site answered " + status.
    std::function<void(int status)> check_status;
    // Largest body accepted; past it: 413, read no further.
    std::size_t max_bytes = MAX_URL_IMAGE;
};

struct FetchedUrl {
    std::string url;   // the final address, after redirects
    std::string body;  // at most MAX_URL_IMAGE bytes
};

// Its refusals besides those of _validate_public_url.
VELMORA_REFUSAL(TOO_MANY_REDIRECTS, 502, "Too many redirects");
VELMORA_REFUSAL(SITE_ANSWERED, 502, "The site answered <its status>");
VELMORA_REFUSAL(DOWNLOAD_FAILED, 502, "Could not download the image: <the failure's text>");
VELMORA_REFUSAL(IMAGE_TOO_LARGE, 413, "The image is too large");

// Fetches `url` with GET. Refusals are HttpErrors: those of
// _validate_public_url; TOO_MANY_REDIRECTS; SITE_ANSWERED (a redirect
// without Location; any status but 200 unless options.check_status
// decides); DOWNLOAD_FAILED (connection, TLS, time limit, a broken answer);
// IMAGE_TOO_LARGE (past options.max_bytes, read no further).
boost::asio::awaitable<FetchedUrl> fetch_url(net::HttpClient& http, std::string url,
                                             const UrlFetchOptions& options);

// The name a fetched picture is stored under: the address cut before its
// first "?", trailing "/" removed, then the part after the last "/" (for an
// address without a path, the host and any port). Escapes are kept.
std::string name_from_url(std::string_view url);

}  // namespace velmora::library
