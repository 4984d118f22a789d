// A clean configuration world for each test: a temporary data folder, key
// folder and home, none of the program's variables set, no portable marker,
// and the warnings of "velmora.config" collected.
#pragma once

#include "config/settings.hpp"
#include "core/log.hpp"
#include "support/log_lines.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>

namespace velmora::config {

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Unset first, so that values from the shell running the tests cannot change a result.
        for (const char* name :
             {"VELMORA_HOST", "VELMORA_PORT", "VELMORA_COMFY_URL", "VELMORA_COMFY_MANAGED",
              "VELMORA_COMFY_DIR", "VELMORA_MODELS_DIR", "LOCALAPPDATA", "XDG_DATA_HOME"}) {
            env.unset(name);
        }
        env.set("VELMORA_DATA_DIR", data.string());
        env.set("XDG_CONFIG_HOME", (tmp.path() / "cfg").string());
        env.set("HOME", (tmp.path() / "home").string());
        // The flag lies beside the executable, outside the temporary folder, so it would carry
        // over to the next test. It is removed here as well as in TearDown, in case an earlier run
        // was cut short.
        remove_portable_flag();
        set_stderr_logging(false);
        add_log_handler("velmora.config", log);
    }
    void TearDown() override {
        remove_log_handler(log);
        set_stderr_logging(true);
        remove_portable_flag();
    }

    static void remove_portable_flag() {
        std::error_code ec;
        // remove_all also clears a folder of that name, which one test creates. The error code
        // keeps a failure from throwing.
        std::filesystem::remove_all(APP_DIR() / "portable.flag", ec);
    }
    void write_settings(std::string_view text) const {
        // SetUp only names the data folder, so it has to be created before the first write.
        std::filesystem::create_directories(data);
        std::ofstream(settings_file(), std::ios::binary) << text;
    }
    std::filesystem::path settings_file() const { return data / "settings.json"; }
    std::string read_settings() const {
        std::ifstream in(settings_file(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    testing::TempDir tmp;
    testing::ScopedEnv env;
    // Built from tmp, which must therefore stay declared above it.
    std::filesystem::path data = tmp.path() / "data";
    std::shared_ptr<testing::LogLines> log = std::make_shared<testing::LogLines>();
};

}  // namespace velmora::config
