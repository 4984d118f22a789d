// The public-address check a route applies before the server fetches a web
// address a client gave it: the scheme must be http or https, the host must
// resolve, and every address it resolves to must be a globally reachable
// unicast address. The addresses checked are returned so the caller can
// connect to exactly those (a second lookup could answer differently).
#pragma once

#include "net/refusal.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::library {

// True when the IP address (text, IPv6 zone allowed) is loopback, private,
// link-local, multicast, reserved, unspecified or otherwise not globally
// reachable by the IANA special-purpose registries; an IPv4-mapped IPv6
// address is judged by its IPv4 address. Throws ValueError for a text that is
// no IP address.
bool _is_forbidden_ip(std::string_view ip_str);

// The system resolver: the addresses of host:port for TCP, IPv4 and IPv6, in
// the resolver's order; empty when it cannot resolve the name.
std::vector<std::string> resolve_host(const std::string& host, std::uint16_t port);

// The two decisions of the check, replaceable so tests can reach servers on
// the loopback address.
struct AddressChecks {
    std::function<bool(std::string_view)> is_forbidden = _is_forbidden_ip;
    std::function<std::vector<std::string>(const std::string&, std::uint16_t)> resolve = resolve_host;
};

struct PublicTarget {
    std::string url;   // the address, unchanged
    std::string host;  // lower case, without brackets
    std::uint16_t port = 0;
    std::vector<std::string> addresses;  // every one checked, resolver order
};

// Its refusals, also those of every route that fetches a picture by address.
VELMORA_REFUSAL(ONLY_HTTP_LINKS, 400, "Only http(s) links");
VELMORA_REFUSAL(CANNOT_RESOLVE_HOST, 400, "Cannot resolve host");
VELMORA_REFUSAL(FORBIDDEN_TARGET, 403, "Forbidden target address");

// Refuses with HttpError: ONLY_HTTP_LINKS (another scheme, no host, an
// address that does not split), CANNOT_RESOLVE_HOST, FORBIDDEN_TARGET.
// Resolves on the worker pool; opens no connection.
boost::asio::awaitable<PublicTarget> _validate_public_url(std::string url, const AddressChecks& checks = {});

}  // namespace velmora::library
