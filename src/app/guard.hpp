// The request guard: the one HTTP middleware, in front of every route, the
// static files and the web UI fallback alike. It refuses
//   - a Host header that does not name this PC by a loopback name or one of
//     its LAN addresses: 403 {"detail": "Forbidden host"};
//   - a POST, PUT, PATCH or DELETE whose Origin names another host (ports
//     not compared) or is not http(s): 403 {"detail": "Forbidden origin"};
//   - a request for a path under "/api/" (other than the two open pairing
//     paths) from a client that is neither on this PC nor paired:
//     401 {"detail": "pair"}.
// It reads the path the router routes by (Request::path(), percent-decoded),
// so no spelling of a path can pass the pairing rule and still reach an API
// route. The peer is the connection's own address: forwarded-address headers
// are never read.
#pragma once

#include "net/router.hpp"
#include "pairing/lan_addresses.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::app {

enum class GuardDecision { allow, forbidden_host, forbidden_origin, pair };

// Pairing.allowed(host, cookie).
using PairingCheck =
    std::function<bool(std::optional<std::string_view> host, std::optional<std::string_view> cookie)>;

struct GuardRequest {
    std::string_view method;
    std::string_view path;                   // percent-decoded, without the query
    std::optional<std::string_view> host;    // the Host header
    std::optional<std::string_view> origin;  // the Origin header
    std::optional<std::string_view> peer;    // the connection's peer address
    std::optional<std::string_view> cookie;  // the pairing cookie
};

// The host name a Host header value names: lower case, without port and
// without the brackets of an IPv6 literal; "" when missing or malformed.
std::string _extract_hostname(std::optional<std::string_view> raw);

// The Host rule and the Origin rule (the latter applied when `check_origin`
// and an Origin header is present); `lan_ips` are this PC's LAN addresses.
GuardDecision host_origin_decision(std::optional<std::string_view> host,
                                   std::optional<std::string_view> origin, bool check_origin,
                                   const std::vector<std::string>& lan_ips);

// The whole decision for one HTTP request. Pure.
GuardDecision guard_decision(const GuardRequest& req, const std::vector<std::string>& lan_ips,
                             const PairingCheck& allowed);

// The refusals besides net::FORBIDDEN_ORIGIN.
VELMORA_REFUSAL(FORBIDDEN_HOST, 403, "Forbidden host");
VELMORA_REFUSAL(PAIRING_REQUIRED, 401, "pair");

// The refusal for a decision other than allow, as an HttpError.
[[noreturn]] void throw_refusal(GuardDecision d);

// This PC's LAN addresses as texts, read afresh for every request;
// blocking, so it is called on the worker pool.
using LanIpsFn = std::function<std::vector<std::string>()>;

// The LAN addresses the Host rule needs for `host` (a Host header value):
// none are read when it names a loopback name or nothing valid, which the
// rule decides without them.
boost::asio::awaitable<std::vector<std::string>> lan_ips_for(std::optional<std::string_view> host,
                                                             const LanIpsFn& lan_ips);

struct GuardDeps {
    PairingCheck allowed;
    LanIpsFn lan_ips = [] { return pairing::lan_ips(); };
};

// The middleware `_lan_guard` over `deps`.
net::Middleware make_lan_guard(GuardDeps deps);
boost::asio::awaitable<net::Response> _lan_guard(net::Request& req, const net::Next& call_next,
                                                 const GuardDeps& deps);

}  // namespace velmora::app
