// A temporary home for the agent tools: HOME, the configuration and local
// data roots and PATH all point into one temporary folder, so no test sees
// the real tools of this machine. Shims written into bin/ stand in for the
// tools' command-line programs.
#pragma once

#include "platform/process_spawn.hpp"
#include "support/test_env.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace velmora::agents::test {

namespace fs = std::filesystem;
using velmora::testing::write_file;

inline std::optional<std::string> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

class AgentsEnv : public ::testing::Test {
protected:
    AgentsEnv() {
        env_.set("HOME", home().string());
        env_.set("XDG_CONFIG_HOME", config().string());
        env_.set("XDG_DATA_HOME", local().string());
        env_.unset("LOCALAPPDATA");
        env_.unset("CLAUDE_CONFIG_DIR");
        env_.set("PATH", bin().string());
        fs::create_directories(bin());
    }

    fs::path home() const { return dir_.path() / "home"; }
    fs::path config() const { return dir_.path() / "config"; }
    fs::path local() const { return dir_.path() / "local"; }
    fs::path bin() const { return dir_.path() / "bin"; }
    std::string exe() const { return platform::own_executable().string(); }

    // An executable shell script named `name` in bin/.
    void shim(const std::string& name, const std::string& body) {
        const fs::path p = bin() / name;
        write_file(p, "#!/bin/sh\n" + body);
        fs::permissions(p, fs::perms::owner_all);
    }

    velmora::testing::TempDir dir_;
    velmora::testing::ScopedEnv env_;
};

}  // namespace velmora::agents::test
