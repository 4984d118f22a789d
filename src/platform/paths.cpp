#include "platform/paths.hpp"

#include "core/text.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace velmora::platform {

namespace fs = std::filesystem;

namespace {

// The XDG base-directory rules ignore a relative value.
std::optional<fs::path> xdg_dir(const char* name) {
    auto value = env_value(name);
    if (!value || !fs::path(*value).is_absolute()) return std::nullopt;
    return fs::path(*value);
}

}  // namespace

std::optional<std::string> env_value(const char* name) {
    const char* raw = std::getenv(name);
    if (raw == nullptr) return std::nullopt;
    std::string value = py_strip(raw);
    if (value.empty()) return std::nullopt;
    return value;
}

fs::path executable_dir() {
    return fs::canonical("/proc/self/exe").parent_path();
}

fs::path home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return fs::path(found->pw_dir);
    }
    throw std::runtime_error("Could not determine home directory.");
}

fs::path local_appdata_root() {
    if (auto value = env_value("LOCALAPPDATA")) return fs::path(*value);
    if (auto xdg = xdg_dir("XDG_DATA_HOME")) return *xdg;
    return home_dir() / ".local" / "share";
}

fs::path config_root() {
    if (auto xdg = xdg_dir("XDG_CONFIG_HOME")) return *xdg;
    return home_dir() / ".config";
}

}  // namespace velmora::platform
