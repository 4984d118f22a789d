// The four pairing routes: a device asks whether it is paired and sends the
// code; this PC asks for the code and the addresses to show, and for a new
// code.
//   GET  /api/pair/status  anyone       {"local", "paired"}
//   POST /api/pair         anyone       {"ok": true} and the pairing cookie
//   GET  /api/pair/info    this PC only {"code", "urls", "addresses", "lan"}
//   POST /api/pair/reset   this PC only {"code"}
#pragma once

#include "config/listen_address.hpp"
#include "pairing/lan_addresses.hpp"
#include "pairing/pairing.hpp"

#include "net/router.hpp"

#include <functional>
#include <vector>

namespace velmora::pairing {

// Pairing attempt limits.
inline constexpr int MAX_WRONG_CODES = 8;
inline constexpr double COOLDOWN_SECONDS = 60.0;
inline constexpr double WRONG_CODE_DELAY_SECONDS = 0.6;
inline constexpr long long COOKIE_MAX_AGE = 31536000;  // 365 days

struct PairingRoutesDeps {
    Pairing& pairing;
    // Where the server listens: the addresses shown carry its port.
    const config::ListenAddress& listen;
    // Blocking; the routes call it on the worker pool.
    std::function<std::vector<LanAddress>()> lan_addresses = [] { return pairing::lan_addresses(); };
    // At most one code is checked per this many seconds across all clients.
    double code_budget_interval = WRONG_CODE_DELAY_SECONDS;
};

// The routes of this PC only are `local_only`: the router's test of this PC
// refuses every other client.
void register_pairing_routes(net::Router& r, const PairingRoutesDeps& deps);

}  // namespace velmora::pairing
