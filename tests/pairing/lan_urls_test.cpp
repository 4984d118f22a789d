// The LAN addresses shown for a server, from where it listens.
#include "pairing/lan_urls.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::pairing {
namespace {

// Runs lan_urls and reaches_network over a table of listening hosts, with a fixed list of three
// adapters in place of the PC's own. Each row gives the URLs expected, in order, and whether the
// host can be reached from the network. The test also counts how often the adapter list is
// fetched, so a row checks the answer and the work done for it.
struct ListenCase {
    std::string_view name;
    std::string host;
    bool reaches_network;
    std::vector<std::string> urls;  // with their adapters: "url adapter"
};

class ShownAddresses : public ::testing::TestWithParam<ListenCase> {};

TEST_P(ShownAddresses, AnswerWhereTheServerListens) {
    const auto& c = GetParam();
    int asked = 0;
    const auto addresses = [&asked] {
        ++asked;
        return std::vector<LanAddress>{{"192.168.1.20", "Ethernet", false},
                                       {"10.8.0.2", "tun0", true},
                                       {"192.168.56.1", "Wi-Fi 2", false}};
    };
    const config::ListenAddress listen{c.host, 7931};
    std::vector<std::string> shown;
    for (const auto& u : lan_urls(listen, addresses)) shown.push_back(u.url + " " + u.adapter);
    EXPECT_EQ(shown, c.urls);
    EXPECT_EQ(reaches_network(listen), c.reaches_network);
    // A server on this PC alone never asks for the adapters.
    EXPECT_EQ(asked, c.reaches_network ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Lan, ShownAddresses,
    ::testing::Values(ListenCase{"wildcard",
                                 "0.0.0.0",
                                 true,
                                 {"http://192.168.1.20:7931 Ethernet", "http://192.168.56.1:7931 Wi-Fi 2"}},
                      ListenCase{"wildcard_v6",
                                 "::",
                                 true,
                                 {"http://192.168.1.20:7931 Ethernet", "http://192.168.56.1:7931 Wi-Fi 2"}},
                      ListenCase{"host_name",
                                 "LOCALHOST",
                                 true,
                                 {"http://192.168.1.20:7931 Ethernet", "http://192.168.56.1:7931 Wi-Fi 2"}},
                      ListenCase{"one_address", "192.168.56.1", true, {"http://192.168.56.1:7931 Wi-Fi 2"}},
                      ListenCase{"one_vpn_address", "10.8.0.2", true, {"http://10.8.0.2:7931 tun0"}},
                      ListenCase{"address_of_no_adapter", "192.0.2.9", true, {}},
                      ListenCase{"loopback", "127.0.0.1", false, {}},
                      ListenCase{"other_loopback", "127.0.0.2", false, {}},
                      ListenCase{"localhost", "localhost", false, {}},
                      ListenCase{"loopback_v6", "::1", false, {}}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora::pairing
