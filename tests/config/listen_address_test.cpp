// The address this PC opens a server at, from where it listens.
#include "config/listen_address.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::config {
namespace {

// One host and port to listen at, with the address expected from them; name becomes the test
// suffix, so it must be unique and hold only letters, digits and underscores.
struct AddressCase {
    std::string_view name;
    std::string host;
    int port;
    std::string url;
};

class LocalUrl : public ::testing::TestWithParam<AddressCase> {};

TEST_P(LocalUrl, PointsWhereTheServerListens) {
    EXPECT_EQ((ListenAddress{GetParam().host, GetParam().port}.local_url()), GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(
    Config, LocalUrl,
    ::testing::Values(AddressCase{"default_host", "0.0.0.0", 7777, "http://127.0.0.1:7777"},
                      AddressCase{"any_v6", "::", 7931, "http://127.0.0.1:7931"},
                      AddressCase{"loopback", "127.0.0.1", 7931, "http://127.0.0.1:7931"},
                      AddressCase{"lan_address", "192.168.1.5", 8100, "http://192.168.1.5:8100"},
                      AddressCase{"v6_literal", "fd00::5", 8100, "http://[fd00::5]:8100"},
                      AddressCase{"host_name", "localhost", 8100, "http://localhost:8100"}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora::config
