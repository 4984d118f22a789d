// The selection of this PC's LAN addresses over fabricated adapter tables,
// the address and adapter-name rules, the fallback, and the real system.
#include "pairing/lan_addresses.hpp"

#include "pairing/ip_text.hpp"

#include <gtest/gtest.h>

namespace velmora::pairing {
namespace {

using Iface = NetInterface;

// Feeds made-up adapter tables to lan_addresses() and compares the selection as one line of text.
// Small builders make adapters that are up, down or of unknown state, fabricated() wraps a table
// and a list of guesses as the two callbacks of a source, and show() flattens the result, so that
// a case states order, adapter name and vpn mark at once. Two further tables pin the rules for
// names and addresses on their own. The remaining tests cover an absent or failing table, the
// adapters of the machine running them, and the JSON form.
Iface up(std::string name, std::vector<std::string> v4, std::vector<std::string> v6 = {}) {
    Iface i{std::move(name), true, {}};
    for (auto& a : v4) i.addresses.push_back({true, std::move(a)});
    for (auto& a : v6) i.addresses.push_back({false, std::move(a)});
    return i;
}

// The callbacks hold their own copies, so the source may outlive the arguments. The table is
// always present here, even when empty; an absent one is a separate case below.
AdapterSource fabricated(std::vector<Iface> table, std::vector<std::string> guesses = {}) {
    return {[table] { return std::optional<std::vector<Iface>>(table); }, [guesses] { return guesses; }};
}

std::string show(const std::vector<LanAddress>& list) {
    std::string out;
    for (const auto& e : list) out += e.ip + "/" + e.adapter + (e.vpn ? "/vpn" : "") + " ";
    return out;
}

struct SelectionCase {
    std::string_view name;
    std::vector<Iface> table;
    std::vector<std::string> guesses;
    std::string expected;  // show() of the result
};
class Selection : public ::testing::TestWithParam<SelectionCase> {};
TEST_P(Selection, Lists) {
    EXPECT_EQ(show(lan_addresses(fabricated(GetParam().table, GetParam().guesses))), GetParam().expected);
}
Iface down(std::string name, std::string ip) {
    Iface i = up(std::move(name), {std::move(ip)});
    i.up = false;
    return i;
}
// The state has three values. Only an adapter known to be down is skipped; one without a known
// state is listed like one that is up.
Iface unknown_state(std::string name, std::string ip) {
    Iface i = up(std::move(name), {std::move(ip)});
    i.up = std::nullopt;
    return i;
}
INSTANTIATE_TEST_SUITE_P(
    Lan, Selection,
    ::testing::Values(
        SelectionCase{"home_before_wsl",
                      {up("vEthernet (WSL)", {"172.28.0.1"}), up("Ethernet", {"192.168.1.20"})},
                      {},
                      "192.168.1.20/Ethernet 172.28.0.1/vEthernet (WSL)/vpn "},
        SelectionCase{
            "text_order",
            {up("a", {"192.168.1.2", "192.168.1.10"}), up("b", {"192.168.0.3", "172.16.0.1", "10.0.0.5"})},
            {},
            "10.0.0.5/b 172.16.0.1/b 192.168.0.3/b 192.168.1.10/a 192.168.1.2/a "},
        SelectionCase{"down_skipped_unknown_listed",
                      {down("eth0", "192.168.1.5"), unknown_state("eth1", "192.168.1.6")},
                      {},
                      "192.168.1.6/eth1 "},
        SelectionCase{
            "not_listed",
            {up("lo", {"127.0.0.1"}), up("eth0", {"169.254.12.7", "100.100.1.1", "8.8.8.8"}, {"fe80::1"}),
             up("eth1", {"10.1.2.3"})},
            {},
            "10.1.2.3/eth1 "},
        SelectionCase{"same_address_twice",
                      {up("eth0", {"192.168.1.5"}), up("wlan0", {"192.168.1.5"})},
                      {},
                      "192.168.1.5/eth0 192.168.1.5/wlan0 "},
        SelectionCase{
            "linux_virtual_marked",
            {up("docker0", {"172.17.0.1"}), up("br-1a2b", {"172.18.0.1"}), up("virbr0", {"192.168.122.1"}),
             up("veth9f", {"10.9.0.1"}), up("enp3s0", {"192.168.1.40"})},
            {},
            "192.168.1.40/enp3s0 10.9.0.1/veth9f/vpn 172.17.0.1/docker0/vpn 172.18.0.1/br-1a2b/vpn "
            "192.168.122.1/virbr0/vpn "},
        SelectionCase{"fallback_when_no_private_address",
                      {up("eth0", {"8.8.4.4"})},
                      {"192.168.1.9", "8.8.4.4", "192.168.1.9", "10.0.0.2", "bogus", "127.0.1.1"},
                      "10.0.0.2/ 192.168.1.9/ "},
        SelectionCase{"fallback_finds_nothing", {}, {"8.8.8.8"}, ""}),
    [](const auto& i) { return std::string(i.param.name); });

// A table that cannot be given at all leads to the guesses, just as one without a private address
// does.
TEST(Lan, FallbackRunsWhenTheTableIsAbsent) {
    const AdapterSource absent{[] { return std::optional<std::vector<Iface>>(); },
                               [] { return std::vector<std::string>{"192.168.5.5"}; }};
    EXPECT_EQ(show(lan_addresses(absent)), "192.168.5.5/ ");
}

TEST(Lan, AReadFailurePassesToTheCaller) {
    // A throw differs from an absent table: it must not be hidden by the fallback. The guesses are
    // null because the exception leaves before they would be needed.
    const AdapterSource failing{[]() -> std::optional<std::vector<Iface>> {
                                    throw std::system_error(EIO, std::generic_category(), "getifaddrs");
                                },
                                nullptr};
    EXPECT_THROW(lan_addresses(failing), std::system_error);
}

struct NameCase {
    std::string_view name;
    std::string adapter;
    bool marked;
};
class AdapterName : public ::testing::TestWithParam<NameCase> {};
TEST_P(AdapterName, Marks) {
    EXPECT_EQ(_is_virtual(GetParam().adapter), GetParam().marked);
}
// Case is ignored, and "vpn" counts anywhere, as in "myVpnLink". Short prefixes count only where a
// word begins: "wg0" is marked and "swg0" is not, while a space or a parenthesis starts a new word
// for "Tunnel". The Cyrillic case shows that letters outside ASCII also belong to a word, so the
// "tun" after them begins none.
INSTANTIATE_TEST_SUITE_P(
    Lan, AdapterName,
    ::testing::Values(NameCase{"vpn_upper", "Corp VPN", true}, NameCase{"vpn_mixed", "myVpnLink", true},
                      NameCase{"wg0", "wg0", true}, NameCase{"swg0", "swg0", false},
                      NameCase{"tunnel_after_space", "Local Tunnel", true},
                      NameCase{"tunnel_after_paren", "Adapter (Tunnel)", true},
                      NameCase{"tap_word", "TAP adapter", true}, NameCase{"hyper_v", "Hyper-V Virtual", true},
                      NameCase{"virtualbox", "VirtualBox Host", true},
                      NameCase{"vmware", "VMware Network Adapter", true},
                      NameCase{"docker", "my-docker-net", true},
                      NameCase{"bluetooth", "Bluetooth Network", true},
                      NameCase{"npcap", "Npcap Loopback", true}, NameCase{"wifi", "Wi-Fi", false},
                      NameCase{"ethernet_2", "Ethernet 2", false}, NameCase{"linux_eth", "enp3s0", false},
                      NameCase{"linux_wlan", "wlp2s0", false}, NameCase{"tun0", "tun0", true},
                      NameCase{"veth", "veth1234", true}, NameCase{"bridge", "br-0a1b2c", true},
                      NameCase{"virbr", "virbr0", true}, NameCase{"cyrillic_prefix_tun", "мостtun", false}),
    [](const auto& i) { return std::string(i.param.name); });

struct PrivateCase {
    std::string_view name;
    std::string ip;
    bool kept;
};
class PrivateRule : public ::testing::TestWithParam<PrivateCase> {};
TEST_P(PrivateRule, Decides) {
    EXPECT_EQ(_private(GetParam().ip), GetParam().kept);
}
INSTANTIATE_TEST_SUITE_P(
    Lan, PrivateRule,
    ::testing::Values(
        PrivateCase{"ten", "10.0.0.5", true}, PrivateCase{"172_16", "172.16.0.1", true},
        PrivateCase{"172_31", "172.31.255.255", true}, PrivateCase{"172_32", "172.32.0.1", false},
        PrivateCase{"192_168", "192.168.0.3", true}, PrivateCase{"loopback", "127.0.0.1", false},
        PrivateCase{"link_local", "169.254.12.7", false}, PrivateCase{"shared_space", "100.100.1.1", false},
        PrivateCase{"public", "8.8.8.8", false}, PrivateCase{"zero_net", "0.1.2.3", true},
        PrivateCase{"test_net", "192.0.2.10", true}, PrivateCase{"benchmark", "198.19.0.1", true},
        PrivateCase{"reserved", "240.0.0.1", true}, PrivateCase{"broadcast", "255.255.255.255", true},
        PrivateCase{"multicast", "224.0.0.1", false}, PrivateCase{"v6", "fd00::1", false},
        PrivateCase{"not_an_address", "router", false}, PrivateCase{"leading_zero", "10.0.0.05", false}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Lan, SystemTableGivesPrivateIpv4Only) {
    // The adapters here are the machine's own, so only the rules for each entry can be checked; a
    // machine without a LAN address passes with an empty list.
    for (const auto& entry : lan_addresses()) {
        EXPECT_TRUE(parse_ipv4(entry.ip)) << entry.ip;
        EXPECT_TRUE(_private(entry.ip)) << entry.ip;
    }
}

TEST(Lan, EntryAsJsonKeepsItsOrder) {
    // Comparing the text, not a parsed object, is what pins the order of the keys.
    EXPECT_EQ(dumps(LanAddress{"10.0.0.2", "eth0", false}.to_json()),
              R"({"ip": "10.0.0.2", "adapter": "eth0", "vpn": false})");
}

}  // namespace
}  // namespace velmora::pairing
