#include "pairing/lan_urls.hpp"

#include "pairing/ip_text.hpp"
#include "pairing/pairing.hpp"

namespace velmora::pairing {

Json LanUrl::to_json() const {
    JsonObject o;
    o["url"] = url;
    o["adapter"] = adapter;
    return o;
}

bool reaches_network(const config::ListenAddress& listen) {
    return !is_local(listen.host);
}

std::vector<LanUrl> lan_urls(const config::ListenAddress& listen,
                             const std::function<std::vector<LanAddress>()>& addresses) {
    std::vector<LanUrl> out;
    if (!reaches_network(listen)) return out;
    // An address given to listen on is the only one that answers, whatever
    // its adapter; the wildcard answers on every one.
    const bool one_address = is_ip_address(listen.host) && !listen.wildcard();
    for (const auto& entry : addresses()) {
        if (one_address ? entry.ip != listen.host : entry.vpn) continue;
        out.push_back({"http://" + entry.ip + ":" + std::to_string(listen.port), entry.adapter});
    }
    return out;
}

}  // namespace velmora::pairing
