/*
 * Turns the listening host and port into an address for clients on this PC; host "::1" becomes
 * "[::1]" before the port.
 */
#include "config/listen_address.hpp"

namespace velmora::config {

bool ListenAddress::wildcard() const {
    return host == "0.0.0.0" || host == "::";
}

std::string ListenAddress::local_url() const {
    std::string h = host;
    if (wildcard())
        h = "127.0.0.1";
    else if (h.find(':') != std::string::npos)
        h = "[" + h + "]";
    return "http://" + h + ":" + std::to_string(port);
}

}  // namespace velmora::config
