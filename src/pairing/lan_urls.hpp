// The addresses a device on the local network opens this server at, for the
// launcher's pairing dialog and the pairing information: made from where the
// server listens, so that each one answers.
#pragma once

#include "config/listen_address.hpp"
#include "pairing/lan_addresses.hpp"

#include <functional>
#include <string>
#include <vector>

namespace velmora::pairing {

struct LanUrl {
    std::string url;       // "http://" + address + ":" + the listening port
    std::string adapter;   // the adapter that holds the address
    Json to_json() const;  // {"url", "adapter"}
};

// Whether a server listening on `listen` can be reached beyond this PC: its
// host is not a loopback address or "localhost".
bool reaches_network(const config::ListenAddress& listen);

// The addresses to show, from `addresses` (blocking: this PC's addresses),
// which is not asked at all on a loopback host. Listening on one address of
// this PC: that address alone. On the wildcard (or a host name): every
// address not on a VPN or virtual adapter, in the list's order.
std::vector<LanUrl> lan_urls(const config::ListenAddress& listen,
                             const std::function<std::vector<LanAddress>()>& addresses);

}  // namespace velmora::pairing
