/*
 * Finds the private IPv4 addresses of this PC and ranks those on ordinary adapters ahead of those
 * on virtual ones. lan_addresses takes the interfaces from the source, filters their addresses
 * with _private and marks adapters by name with _is_virtual. Only when nothing passes does it turn
 * to _guess_addresses, and lan_ips reduces the same result to plain texts.
 */
#include "pairing/lan_addresses.hpp"

#include "core/regex.hpp"
#include "core/text.hpp"
#include "pairing/ip_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>

namespace velmora::pairing {
namespace {

// Names of VPN, tunnel and virtual adapters, searched anywhere in the name.
const Regex& virtual_re() {
    // Compiled once, on first use. The word boundary lets "wg0" and "tun0" match while "fortune"
    // does not; the names without one match anywhere.
    static const Regex re(
        R"(vpn|amnezia|wireguard|\bwg|openvpn|\btun|\btap|tailscale|zerotier|hamachi|radmin|nordlynx|proton|)"
        R"(outline|vethernet|hyper-v|virtualbox|vmware|vbox|wsl|docker|loopback|bluetooth|npcap)",
        Regex::IGNORECASE);
    return re;
}

// Linux names its container and VM bridges and their links this way
// (docker0, br-1a2b3c, virbr0, veth12ab); none of them is the home network.
constexpr std::array<std::string_view, 4> LINUX_VIRTUAL_PREFIXES = {"veth", "docker", "br-", "virbr"};

// The bits of base beyond the prefix must be zero, because in_block compares the whole masked
// address with it.
struct Block {
    std::uint32_t base;
    int prefix;
};

constexpr std::uint32_t ip4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

constexpr std::array<Block, 12> PRIVATE_BLOCKS = {{
    {ip4(0, 0, 0, 0), 8},
    {ip4(10, 0, 0, 0), 8},
    {ip4(172, 16, 0, 0), 12},
    {ip4(192, 0, 0, 0), 29},
    {ip4(192, 0, 0, 170), 31},
    {ip4(192, 0, 2, 0), 24},
    {ip4(192, 168, 0, 0), 16},
    {ip4(198, 18, 0, 0), 15},
    {ip4(198, 51, 100, 0), 24},
    {ip4(203, 0, 113, 0), 24},
    {ip4(240, 0, 0, 0), 4},
    {ip4(255, 255, 255, 255), 32},
}};

bool in_block(std::uint32_t a, const Block& b) {
    const std::uint32_t mask = b.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - b.prefix);
    return (a & mask) == b.base;
}

}  // namespace

Json LanAddress::to_json() const {
    JsonObject o;
    o["ip"] = ip;
    o["adapter"] = adapter;
    o["vpn"] = vpn;
    return o;
}

bool _private(std::string_view ip) {
    const auto v4 = parse_ipv4(ip);
    if (!v4) return false;
    const std::uint32_t a = ip4((*v4)[0], (*v4)[1], (*v4)[2], (*v4)[3]);
    if (in_block(a, {ip4(127, 0, 0, 0), 8}) || in_block(a, {ip4(169, 254, 0, 0), 16})) return false;
    return std::any_of(PRIVATE_BLOCKS.begin(), PRIVATE_BLOCKS.end(),
                       [a](const Block& b) { return in_block(a, b); });
}

// The prefixes are case-sensitive and count only at the start of the name, unlike the pattern. A
// name that is not valid UTF-8 and has none of them passes as an ordinary adapter.
bool _is_virtual(std::string_view adapter) {
    for (const auto prefix : LINUX_VIRTUAL_PREFIXES)
        if (starts_with(adapter, prefix)) return true;
    // The pattern needs valid UTF-8; interface names are ASCII on Linux.
    return valid_utf8(adapter) && virtual_re().search(adapter).has_value();
}

std::vector<std::string> _guess_addresses(const AdapterSource& source) {
    std::set<std::string> kept;  // each once, in text order
    if (source.guess_candidates)
        for (auto& candidate : source.guess_candidates())
            if (_private(candidate)) kept.insert(std::move(candidate));
    return {kept.begin(), kept.end()};
}

std::vector<LanAddress> lan_addresses(const AdapterSource& source) {
    std::vector<LanAddress> out;
    const auto interfaces = source.interfaces ? source.interfaces() : std::nullopt;
    if (interfaces) {
        for (const auto& iface : *interfaces) {
            // An unknown state (nullopt) does not equal false, so such an interface is kept; only
            // one reported as down is skipped.
            if (iface.up == false) continue;
            for (const auto& address : iface.addresses)
                if (address.ipv4 && _private(address.text))
                    out.push_back({address.text, iface.name, _is_virtual(iface.name)});
        }
    }
    // A single address is enough to skip the fallback, even if it sits on a VPN adapter.
    if (!out.empty()) {
        std::stable_sort(out.begin(), out.end(), [](const LanAddress& a, const LanAddress& b) {
            return a.vpn != b.vpn ? !a.vpn : a.ip < b.ip;
        });
        return out;
    }
    // A guess comes without an adapter name to judge, so it is never marked as VPN.
    for (auto& ip : _guess_addresses(source)) out.push_back({std::move(ip), "", false});
    return out;
}

std::vector<std::string> lan_ips(const AdapterSource& source) {
    std::vector<std::string> ips;
    for (const auto& entry : lan_addresses(source))
        if (!entry.ip.empty()) ips.push_back(py_lower(entry.ip));
    return ips;
}

}  // namespace velmora::pairing
