// This PC's IPv4 addresses on the local network, the addresses a tablet types
// in to reach the server: home network first, VPN and virtual adapters kept
// but marked. Asked of the operating system on every call (no cache).
#pragma once

#include "core/json.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::pairing {

struct LanAddress {
    std::string ip;        // dotted decimal, as the system gives it
    std::string adapter;   // interface name; empty for a guessed address
    bool vpn = false;      // a VPN or virtual adapter
    Json to_json() const;  // {"ip", "adapter", "vpn"}
};

// One network interface as the system lists it.
struct NetInterface {
    struct Address {
        bool ipv4 = false;
        std::string text;
    };
    std::string name;
    std::optional<bool> up;  // nullopt: the state table does not name it
    std::vector<Address> addresses;
};

// Where the address list comes from, replaceable in tests.
struct AdapterSource {
    // The interfaces with their addresses and states; nullopt when the
    // facility is absent. Throws std::system_error when reading fails.
    std::function<std::optional<std::vector<NetInterface>>()> interfaces;
    // Candidate addresses of the fallback (the outgoing interface's address,
    // the addresses of this PC's host name), unfiltered.
    std::function<std::vector<std::string>()> guess_candidates;
};

// The operating system's tables (getifaddrs) and fallback probes.
const AdapterSource& system_adapters();

// The list over `source`. Blocking with the system source.
std::vector<LanAddress> lan_addresses(const AdapterSource& source = system_adapters());
// Just the address texts, lower-cased, for the request guard's Host rule.
std::vector<std::string> lan_ips(const AdapterSource& source = system_adapters());

// An IPv4 address in a private block that is neither loopback nor link-local.
bool _private(std::string_view ip);
// Whether an adapter name marks a VPN or virtual adapter.
bool _is_virtual(std::string_view adapter);
// The fallback's addresses: candidates that pass _private, each once, in
// text order.
std::vector<std::string> _guess_addresses(const AdapterSource& source = system_adapters());

}  // namespace velmora::pairing
