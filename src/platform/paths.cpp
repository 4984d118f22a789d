/*
 * Works out the user's folders from environment variables, with the password database as the last
 * source for the home folder. The two roots are only computed, not created or checked on disk.
 * Blank variables count as missing, and the XDG ones must also be absolute.
 */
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
    // The strings of the entry point into buffer, so the path has to be built before this function
    // returns.
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return fs::path(found->pw_dir);
    }
    throw std::runtime_error("Could not determine home directory.");
}

fs::path local_appdata_root() {
    // Asked on every status poll: the answer is kept per thread with the raw
    // values of the three variables it follows from, and built again when one
    // of them changes.
    struct Memo {
        std::optional<std::string> local, xdg, home;
        std::optional<fs::path> root;
    };
    // One memo per thread, so no lock is needed.
    thread_local Memo memo;
    const auto raw = [](const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    std::optional<std::string> local = raw("LOCALAPPDATA"), xdg = raw("XDG_DATA_HOME"), home = raw("HOME");
    // Raw values are compared, so unset and empty count as different here even though both lead to
    // the same fallback.
    if (memo.root && memo.local == local && memo.xdg == xdg && memo.home == home) return *memo.root;
    // Unlike the XDG variable below, a relative value is accepted here.
    if (auto value = env_value("LOCALAPPDATA")) {
        memo.root = fs::path(*value);
    } else if (auto dir = xdg_dir("XDG_DATA_HOME")) {
        memo.root = std::move(*dir);
    } else {
        memo.root = home_dir() / ".local" / "share";
    }
    // The keys are stored after the root: if home_dir() throws, the old keys still stand beside
    // the old root they belong to.
    memo.local = std::move(local);
    memo.xdg = std::move(xdg);
    memo.home = std::move(home);
    return *memo.root;
}

fs::path config_root() {
    if (auto xdg = xdg_dir("XDG_CONFIG_HOME")) return *xdg;
    return home_dir() / ".config";
}

}  // namespace velmora::platform
