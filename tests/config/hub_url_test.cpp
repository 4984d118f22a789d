#include "config/hub_url.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>

namespace velmora::config {
namespace {

// The address is read once per process; no other test of this binary reads it.
TEST(HubUrl, EnvironmentOverrideReadOnce) {
    velmora::testing::ScopedEnv env;
    env.set("VELMORA_HF_URL", " http://127.0.0.1:8999/ ");
    EXPECT_EQ(hf_base_url(), "http://127.0.0.1:8999");
    env.set("VELMORA_HF_URL", "http://other");
    EXPECT_EQ(hf_base_url(), "http://127.0.0.1:8999");
}

}  // namespace
}  // namespace velmora::config
