/*
 * Decides whether an HTTP request may go on to its route. _lan_guard() collects the headers,
 * cookie and peer, gets the LAN addresses if the Host needs them, and passes all of it to
 * guard_decision(), which applies the Host rule, then the Origin rule, then the pairing rule. The
 * first rule that fails decides the refusal, which throw_refusal() turns into an exception before
 * the next handler is called. Host and Origin are both reduced to a bare lower-case name, so they
 * can be compared as plain text.
 */
#include "app/guard.hpp"

#include "core/text.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"
#include "net/refusals.hpp"
#include "pairing/ip_text.hpp"
#include "pairing/pairing.hpp"

#include <algorithm>
#include <array>

namespace velmora::app {
namespace {

constexpr std::array<std::string_view, 3> LOOPBACK_NAMES = {"localhost", "127.0.0.1", "::1"};
constexpr std::array<std::string_view, 4> STATE_CHANGING = {"POST", "PUT", "PATCH", "DELETE"};
constexpr std::string_view API_PREFIX = "/api/";

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Cuts off an IPv6 zone before the test, so "fe80::1%eth0" is judged as "fe80::1". Without a "%"
// the whole text is tested.
bool is_ip(std::string_view s) {
    return pairing::is_ip_address(s.substr(0, s.find('%')));
}

bool is_loopback_name(std::string_view name) {
    return std::find(LOOPBACK_NAMES.begin(), LOOPBACK_NAMES.end(), name) != LOOPBACK_NAMES.end();
}

// The host of an Origin value split as a URL ("scheme://[userinfo@]host[:port]"),
// lower case; nullopt when its scheme is not http or https, it has no host,
// or it cannot be split (a "[" without "]" or the reverse).
std::optional<std::string> origin_host(std::string_view value) {
    // An Origin of "null" has no colon, so it ends here as nullopt, which the Origin rule refuses.
    const auto colon = value.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view scheme_text = value.substr(0, colon);
    const bool scheme_chars = std::all_of(scheme_text.begin(), scheme_text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
               c == '-' || c == '.';
    });
    if (!scheme_chars) return std::nullopt;
    const std::string scheme = py_lower(scheme_text);
    if (scheme != "http" && scheme != "https") return std::nullopt;
    std::string_view rest = value.substr(colon + 1);
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
    // The host part ends at the first "/", "?" or "#", so an "@" or a colon further on in the
    // value cannot be taken for part of it.
    const std::string_view netloc = rest.substr(0, rest.find_first_of("/?#"));
    const bool open = netloc.find('[') != std::string_view::npos;
    const bool close = netloc.find(']') != std::string_view::npos;
    if (open != close) return std::nullopt;
    const auto at = netloc.rfind('@');
    const std::string_view hostinfo = at == std::string_view::npos ? netloc : netloc.substr(at + 1);
    std::string_view host;
    if (const auto bracket = hostinfo.find('['); bracket != std::string_view::npos) {
        const std::string_view bracketed = hostinfo.substr(bracket + 1);
        host = bracketed.substr(0, bracketed.find(']'));
    } else {
        host = hostinfo.substr(0, hostinfo.find(':'));
    }
    if (host.empty()) return std::nullopt;
    return py_lower(host);
}

}  // namespace

std::string _extract_hostname(std::optional<std::string_view> raw) {
    if (!raw || raw->empty()) return "";
    const std::string s = py_lower(py_strip(*raw));
    // Stripped and not empty, it splits into one piece unless it holds white space.
    if (s.empty() || py_split(s).size() != 1 || s.find_first_of("@/\\") != std::string::npos) return "";
    // "[::1]:8000" gives "::1". After the bracket there may be nothing, or a colon with at least
    // one digit; "[::1]:" and "[::1]x" give "", and so does a bracketed text that is not an IP
    // address.
    if (s.front() == '[') {
        const auto close = s.find(']');
        if (close == std::string::npos) return "";
        const std::string inner = s.substr(1, close - 1);
        const std::string_view rest = std::string_view(s).substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || !all_digits(rest.substr(1)))) return "";
        if (!is_ip(inner)) return "";
        return inner;
    }
    // A bare IPv6 address must be recognised before the port is split off, or the colons in "::1"
    // would make it malformed.
    if (is_ip(s)) return s;
    const auto colon = s.rfind(':');
    if (colon == std::string::npos) return s;
    const std::string host_part = s.substr(0, colon);
    // "pc:8080" gives "pc". An empty name, a second colon or a port that is not all digits, as in
    // ":80", "a:b:80" or "pc:", gives "".
    if (host_part.empty() || host_part.find(':') != std::string::npos || !all_digits(s.substr(colon + 1)))
        return "";
    return host_part;
}

GuardDecision host_origin_decision(std::optional<std::string_view> host,
                                   std::optional<std::string_view> origin, bool check_origin,
                                   const std::vector<std::string>& lan_ips) {
    const std::string host_name = _extract_hostname(host);
    // The test for an empty name comes first, so a missing or malformed Host is refused whatever
    // the address list holds.
    const bool known =
        !host_name.empty() && (is_loopback_name(host_name) ||
                               std::find(lan_ips.begin(), lan_ips.end(), host_name) != lan_ips.end());
    if (!known) return GuardDecision::forbidden_host;
    if (check_origin && origin) {
        const auto from = origin_host(*origin);
        if (!from || *from != host_name) return GuardDecision::forbidden_origin;
    }
    return GuardDecision::allow;
}

GuardDecision guard_decision(const GuardRequest& req, const std::vector<std::string>& lan_ips,
                             const PairingCheck& allowed) {
    const bool state_changing =
        std::find(STATE_CHANGING.begin(), STATE_CHANGING.end(), req.method) != STATE_CHANGING.end();
    const GuardDecision d = host_origin_decision(req.host, req.origin, state_changing, lan_ips);
    // A Host or Origin refusal goes out before pairing is looked at, so such a client gets 403
    // even when it is also unpaired.
    if (d != GuardDecision::allow) return d;
    // The conditions run from left to right, so `allowed` is called just for paths under the
    // prefix that are not open.
    if (req.path.starts_with(API_PREFIX) && !pairing::is_open_path(req.path) &&
        !allowed(req.peer, req.cookie))
        return GuardDecision::pair;
    return GuardDecision::allow;
}

void throw_refusal(GuardDecision d) {
    switch (d) {
        case GuardDecision::forbidden_host:
            throw net::HttpError(FORBIDDEN_HOST);
        case GuardDecision::forbidden_origin:
            throw net::HttpError(net::FORBIDDEN_ORIGIN);
        case GuardDecision::pair:
            throw net::HttpError(PAIRING_REQUIRED);
        case GuardDecision::allow:
            break;
    }
    // The function is declared noreturn, so the allow case must also end in a throw; returning
    // would be undefined behaviour.
    throw std::logic_error("throw_refusal called for an allowed request");
}

asio::awaitable<std::vector<std::string>> lan_ips_for(std::optional<std::string_view> host,
                                                      const LanIpsFn& lan_ips) {
    const std::string host_name = _extract_hostname(host);
    if (host_name.empty() || is_loopback_name(host_name)) co_return std::vector<std::string>{};
    // The address lookup blocks, so it runs off the event loop. The lambda holds `lan_ips` by
    // reference, which must stay alive until the awaited call has finished.
    co_return co_await net::run_blocking([&] { return lan_ips(); });
}

asio::awaitable<net::Response> _lan_guard(net::Request& req, const net::Next& call_next,
                                          const GuardDeps& deps) {
    const auto host = req.header("host");
    const auto origin = req.header("origin");
    const auto cookie = req.cookie(pairing::COOKIE);
    const auto lan_ips = co_await lan_ips_for(host, deps.lan_ips);
    const auto& peer = req.client_host();
    // The request fields are views, not copies; the locals above must stay in scope until the
    // decision is made.
    const GuardRequest g{req.method(),
                         req.path(),
                         host ? std::optional<std::string_view>(*host) : std::nullopt,
                         origin ? std::optional<std::string_view>(*origin) : std::nullopt,
                         peer ? std::optional<std::string_view>(*peer) : std::nullopt,
                         cookie ? std::optional<std::string_view>(*cookie) : std::nullopt};
    const GuardDecision d = guard_decision(g, lan_ips, deps.allowed);
    if (d != GuardDecision::allow) throw_refusal(d);
    co_return co_await call_next(req);
}

net::Middleware make_lan_guard(GuardDeps deps) {
    // Copies of the middleware share one set of dependencies. The coroutine receives them by plain
    // reference, so the middleware must live until its running requests have ended.
    auto shared = std::make_shared<const GuardDeps>(std::move(deps));
    return [shared](net::Request& req, const net::Next& next) { return _lan_guard(req, next, *shared); };
}

}  // namespace velmora::app
