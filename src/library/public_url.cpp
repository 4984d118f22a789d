/*
 * Decides whether a web address leads only to public hosts. _validate_public_url splits the
 * address, has the host resolved on the worker pool, and tests each resulting address before
 * handing the list back. The test turns an address into 16 bytes and compares its leading bits
 * with tables of CIDR blocks, where reachable exceptions override the refused blocks. What cannot
 * be parsed counts as refused.
 */
#include "library/public_url.hpp"

#include "core/py.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"

#include <boost/url/parse.hpp>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace velmora::library {

namespace {

using Bytes = std::array<unsigned char, 16>;

// A CIDR block: the first `bits` bits of addr, in network order, are what counts. An IPv4 block
// uses the first four bytes and leaves the rest zero.
struct Block {
    Bytes addr{};
    int bits = 0;
    bool v6 = false;
};

Block block(const char* cidr) {
    const std::string text(cidr);
    const auto slash = text.find('/');
    const std::string ip = text.substr(0, slash);
    Block b;
    b.bits = std::stoi(text.substr(slash + 1));
    b.v6 = ip.find(':') != std::string::npos;
    inet_pton(b.v6 ? AF_INET6 : AF_INET, ip.c_str(), b.addr.data());
    return b;
}

bool in_block(const Bytes& a, const Block& b) {
    for (int bit = 0; bit < b.bits; ++bit) {
        const int byte = bit / 8, mask = 0x80 >> (bit % 8);
        if ((a[byte] & mask) != (b.addr[byte] & mask)) return false;
    }
    return true;
}

bool in_any(const Bytes& a, const std::vector<Block>& blocks) {
    return std::any_of(blocks.begin(), blocks.end(), [&](const Block& b) { return in_block(a, b); });
}

// IPv4 blocks that are not globally reachable (IANA IPv4 Special-Purpose
// Address Registry), with shared address space, multicast and the reserved
// 240.0.0.0/4; 192.0.0.9 and 192.0.0.10 are the registry's reachable
// exceptions inside 192.0.0.0/24.
bool forbidden_v4(const Bytes& a) {
    static const std::vector<Block> reachable = {block("192.0.0.9/32"), block("192.0.0.10/32")};
    static const std::vector<Block> refused = {
        block("0.0.0.0/8"),      block("10.0.0.0/8"),    block("100.64.0.0/10"),     block("127.0.0.0/8"),
        block("169.254.0.0/16"), block("172.16.0.0/12"), block("192.0.0.0/24"),      block("192.0.2.0/24"),
        block("192.168.0.0/16"), block("198.18.0.0/15"), block("198.51.100.0/24"),   block("203.0.113.0/24"),
        block("224.0.0.0/4"),    block("240.0.0.0/4"),   block("255.255.255.255/32")};
    return !in_any(a, reachable) && in_any(a, refused);
}

// IPv6: everything outside 2000::/3 is loopback, unspecified, reserved by
// the IETF (the address-space registry), unique-local, link-local or
// multicast; inside it, the special-purpose blocks that are not globally
// reachable, less the registry's reachable exceptions.
bool forbidden_v6(const Bytes& a) {
    static const Block global_unicast = block("2000::/3");
    static const std::vector<Block> reachable = {block("2001:1::1/128"), block("2001:1::2/128"),
                                                 block("2001:3::/32"),   block("2001:4:112::/48"),
                                                 block("2001:20::/28"),  block("2001:30::/28")};
    static const std::vector<Block> refused = {block("2001::/23"), block("2001:db8::/32"), block("2002::/16"),
                                               block("3fff::/20")};
    // Needed before the tables, which list only blocks inside 2000::/3; fe80::1 or ::1 would match
    // none of them and pass.
    if (!in_block(a, global_unicast)) return true;
    return !in_any(a, reachable) && in_any(a, refused);
}

[[noreturn]] void refuse_scheme() {
    throw net::HttpError(ONLY_HTTP_LINKS);
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

bool _is_forbidden_ip(std::string_view ip_str) {
    // inet_pton takes no zone, so "fe80::1%eth0" is cut to "fe80::1". Without a '%', find gives
    // npos and the whole text stays.
    const std::string ip(ip_str.substr(0, ip_str.find('%')));
    Bytes a{};
    if (inet_pton(AF_INET, ip.c_str(), a.data()) == 1) return forbidden_v4(a);
    if (inet_pton(AF_INET6, ip.c_str(), a.data()) != 1)
        throw ValueError("'" + ip + "' does not appear to be an IPv4 or IPv6 address");
    static const Block mapped = block("::ffff:0:0/96");
    if (in_block(a, mapped)) {
        Bytes v4{};
        std::copy(a.begin() + 12, a.end(), v4.begin());
        return forbidden_v4(v4);
    }
    return forbidden_v6(a);
}

std::vector<std::string> resolve_host(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type keeps getaddrinfo from listing an address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_IDN;  // an international name in its ASCII form
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return {};
    std::vector<std::string> out;
    for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
        char text[NI_MAXHOST];
        // NI_NUMERICHOST gives the address as digits, with no reverse lookup.
        if (getnameinfo(ai->ai_addr, ai->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
            out.emplace_back(text);
    }
    freeaddrinfo(found);
    return out;
}

// `checks` is used after the coroutine resumes, so the caller must keep it alive until the result
// is there.
boost::asio::awaitable<PublicTarget> _validate_public_url(std::string url, const AddressChecks& checks) {
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed) refuse_scheme();
    const std::string scheme = lower_ascii(parsed->scheme());
    PublicTarget target;
    target.host = lower_ascii(std::string_view(parsed->encoded_host_address()));
    if ((scheme != "http" && scheme != "https") || target.host.empty()) refuse_scheme();
    // 0 stands for "no port given", so an explicit ":0" also gets the scheme's default, 80 or 443.
    unsigned port = 0;
    if (parsed->has_port() && !parsed->port().empty()) {
        const std::string_view text = parsed->port();
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
        // Catches overflow, leftover characters and values above 65535, so the narrowing cast
        // below loses nothing.
        if (ec != std::errc() || end != text.data() + text.size() || port > 65535) refuse_scheme();
    }
    target.port = static_cast<std::uint16_t>(port != 0 ? port : (scheme == "https" ? 443 : 80));
    target.addresses = co_await net::run_blocking([&] { return checks.resolve(target.host, target.port); });
    if (target.addresses.empty()) throw net::HttpError(CANNOT_RESOLVE_HOST);
    for (const auto& address : target.addresses) {
        // Starts as true so that an address is_forbidden cannot parse is refused. A single
        // forbidden address refuses the whole target, even beside public ones.
        bool forbidden = true;
        try {
            forbidden = checks.is_forbidden(address);
        } catch (const ValueError&) {
        }
        if (forbidden) throw net::HttpError(FORBIDDEN_TARGET);
    }
    // Moved only now because `parsed` is a view into the characters of url.
    target.url = std::move(url);
    co_return target;
}

}  // namespace velmora::library
