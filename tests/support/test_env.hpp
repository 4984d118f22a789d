// Test fixtures for code that reads the environment and the file system: a
// temporary folder removed afterwards, and environment variables restored.
#pragma once

#include "core/ids.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora::testing {

// The whole content of a file ("" when it cannot be read).
inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes `bytes` to `p` whole, its folders made first.
inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// The expected text kept in <source tree>/<folder>/<name>, trailing line
// ends dropped; the tests find the tree in VELMORA_SOURCE_DIR.
inline std::string golden_text(const std::string& folder, const std::string& name) {
    const char* source = std::getenv("VELMORA_SOURCE_DIR");
    if (source == nullptr) throw std::runtime_error("VELMORA_SOURCE_DIR names the source tree");
    std::string s = read_file(std::filesystem::path(source) / folder / name);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

class TempDir {
public:
    TempDir() : path_(std::filesystem::temp_directory_path() / ("velmora-test-" + random_hex(12))) {
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets or unsets variables; every variable touched gets its old value back.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }

private:
    void remember(const std::string& name) {
        if (saved_.count(name) != 0) return;
        const char* old = std::getenv(name.c_str());
        saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace velmora::testing
