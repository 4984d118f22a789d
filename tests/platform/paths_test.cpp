/*
 * Checks how the data and config folders follow from environment variables, how a variable's text
 * is cleaned up, and where the running binary is found. The data folder cases come from a table
 * that drives one parameterized test, while the other tests set their variables directly.
 */
#include "platform/paths.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

struct RootCase {
    std::string_view name;
    std::optional<std::string> localappdata;
    std::optional<std::string> xdg_data_home;
    std::string expected;  // with HOME=/home/u
};

class AppDataRoot : public ::testing::TestWithParam<RootCase> {};

TEST_P(AppDataRoot, FollowsTheVariablesInOrder) {
    const RootCase& c = GetParam();
    testing::ScopedEnv env;
    env.set("HOME", "/home/u");
    // An absent value is unset explicitly, so that a variable inherited from the machine running
    // the tests cannot decide the case.
    if (c.localappdata)
        env.set("LOCALAPPDATA", *c.localappdata);
    else
        env.unset("LOCALAPPDATA");
    if (c.xdg_data_home)
        env.set("XDG_DATA_HOME", *c.xdg_data_home);
    else
        env.unset("XDG_DATA_HOME");
    EXPECT_EQ(local_appdata_root(), fs::path(c.expected));
}

// LOCALAPPDATA wins once trimmed, so "  /data/local \t" beats /xdg. Three blanks count as unset
// and /xdg is next. The relative "rel/share" is passed over for the default under HOME.
INSTANTIATE_TEST_SUITE_P(
    Paths, AppDataRoot,
    ::testing::Values(RootCase{"localappdata_trimmed", "  /data/local \t", "/xdg", "/data/local"},
                      RootCase{"blank_localappdata_is_unset", "   ", "/xdg", "/xdg"},
                      RootCase{"xdg_data_home", std::nullopt, "/xdg/share", "/xdg/share"},
                      RootCase{"relative_xdg_ignored", std::nullopt, "rel/share", "/home/u/.local/share"},
                      RootCase{"home_default", std::nullopt, std::nullopt, "/home/u/.local/share"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Paths, ConfigRootIsXdgConfigHomeElseDotConfig) {
    testing::ScopedEnv env;
    env.set("HOME", "/home/u");
    env.set("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(config_root(), fs::path("/cfg"));
    env.unset("XDG_CONFIG_HOME");
    EXPECT_EQ(config_root(), fs::path("/home/u/.config"));
}

TEST(Paths, EnvValueTrimsAndTreatsBlankAsUnset) {
    testing::ScopedEnv env;
    env.set("VELMORA_TEST_VALUE", " \tabc  ");
    EXPECT_EQ(env_value("VELMORA_TEST_VALUE"), "abc");
    env.set("VELMORA_TEST_VALUE", "  ");
    EXPECT_EQ(env_value("VELMORA_TEST_VALUE"), std::nullopt);
    env.unset("VELMORA_TEST_VALUE");
    EXPECT_EQ(env_value("VELMORA_TEST_VALUE"), std::nullopt);
}

TEST(Paths, ExecutableDirHoldsThisTestBinary) {
    const fs::path dir = executable_dir();
    EXPECT_TRUE(dir.is_absolute());
    // Canonical form has no symbolic links or dot parts left, so a path that merely leads to the
    // folder would fail here.
    EXPECT_EQ(dir, fs::canonical(dir));
    EXPECT_TRUE(fs::exists(dir / "test_platform"));
}

}  // namespace
}  // namespace velmora::platform
