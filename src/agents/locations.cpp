// Where the agent tools keep their settings on this PC, and how their
// presence is told.
#include "agents/connectors.hpp"

#include "core/text.hpp"
#include "platform/paths.hpp"

#include <unistd.h>

#include <cstdlib>

namespace velmora::agents {
namespace {

// A folder probe: false for a plain file at that path, or on any error.
bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool is_executable_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

fs::path _appdata() {
    return fs::absolute(platform::config_root());
}

fs::path _local() {
    return fs::absolute(platform::local_appdata_root());
}

fs::path _claude_desktop_cfg() {
    return _appdata() / "Claude" / "claude_desktop_config.json";
}

fs::path _antigravity_cfg() {
    return fs::absolute(platform::home_dir()) / ".gemini" / "antigravity" / "mcp_config.json";
}

fs::path _claude_code_cfg() {
    if (const char* dir = std::getenv("CLAUDE_CONFIG_DIR"); dir != nullptr && *dir != '\0')
        return fs::absolute(fs::path(dir)) / ".claude.json";
    return fs::absolute(platform::home_dir()) / ".claude.json";
}

fs::path _codex_cfg() {
    return fs::absolute(platform::home_dir()) / ".codex" / "config.toml";
}

bool _claude_desktop_installed() {
    if (is_folder(_appdata() / "Claude")) return true;
    if (is_folder(_local() / "AnthropicClaude")) return true;
    // A packaged installation: an entry "Claude_*", compared without case.
    std::error_code ec;
    for (fs::directory_iterator it(_local() / "Packages", ec), end; !ec && it != end; it.increment(ec)) {
        if (py_casefold(it->path().filename().string()).starts_with("claude_")) return true;
    }
    return false;
}

bool _antigravity_installed() {
    return is_folder(platform::home_dir() / ".gemini" / "antigravity") ||
           is_folder(_appdata() / "Antigravity");
}

bool _codex_installed() {
    return is_folder(platform::home_dir() / ".codex") || _which("codex").has_value();
}

std::optional<fs::path> _which(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    // An empty entry would mean the working folder: never run a program from
    // wherever the server happens to be started.
    for (const std::string& folder : py_split(path, ":")) {
        if (folder.empty()) continue;
        const fs::path candidate = fs::path(folder) / name;
        if (is_executable_file(candidate)) return fs::absolute(candidate);
    }
    return std::nullopt;
}

std::optional<fs::path> _claude_cli() {
    return _which("claude");
}

}  // namespace velmora::agents
