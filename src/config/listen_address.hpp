// Where this server listens: the --host and --port of its command line, else
// the stored settings with their environment overrides, and for port 0 the
// port the system gave. Start-up fills it once it listens; every address the
// server tells about itself (the studio, the tab shell, the launcher's
// links, the LAN addresses, the agents' MCP endpoint) is made from it, never
// from the stored settings, which a command line may override.
#pragma once

#include <string>

namespace velmora::config {

struct ListenAddress {
    std::string host;  // as given: "0.0.0.0", "::", an address or a host name
    int port = 0;

    // Whether the host is a wildcard address, "0.0.0.0" or "::": every
    // address of this PC answers.
    bool wildcard() const;
    // The address a client on this PC opens: "http://" + host + ":" + port,
    // with 127.0.0.1 for a wildcard host and an IPv6 literal in brackets.
    std::string local_url() const;
};

}  // namespace velmora::config
