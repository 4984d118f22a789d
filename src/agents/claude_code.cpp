// Claude Code keeps its servers in its own settings file, which only its
// command-line tool writes: the entry goes in and out through "claude mcp
// add" and "claude mcp remove" in the user scope.
#include "agents/agents.hpp"
#include "agents/connectors.hpp"
#include "agents/settings_file.hpp"

namespace velmora::agents {
namespace {

std::vector<std::string> remove_command(const fs::path& cli) {
    return {cli.string(), "mcp", "remove", "-s", "user", std::string(NAME)};
}

}  // namespace

bool _claude_code_state() {
    try {
        const auto text = detail::read_settings_file(_claude_code_cfg());
        if (!text) return false;
        const Json d = parse(*text);
        if (!d.is_object()) return false;
        const auto* servers = d.get_object().if_contains("mcpServers");
        return servers != nullptr && servers->is_object() && servers->get_object().contains(NAME);
    } catch (const std::exception&) {
        return false;
    }
}

void _claude_code_connect(const std::string& url) {
    const auto cli = _claude_cli();
    if (!cli) throw std::runtime_error("Claude Code не найден");
    // The tool rewrites its file: two connections at once would interleave
    // their remove and add commands.
    const auto lock = detail::lock_settings_file(_claude_code_cfg());
    try {
        _run(remove_command(*cli));
    } catch (const CommandFailed&) {
        // Nothing to remove yet (or a removal the addition overrides).
    }
    const JsonObject entry = _entry(url);
    std::vector<std::string> add = {cli->string(), "mcp",
                                    "add",         "-s",
                                    "user",        std::string(NAME),
                                    "--",          std::string(entry.at("command").as_string())};
    for (const auto& arg : entry.at("args").as_array()) add.emplace_back(arg.as_string());
    _run(add);
}

void _claude_code_disconnect() {
    const auto cli = _claude_cli();
    if (!cli || !_claude_code_state()) return;
    const auto lock = detail::lock_settings_file(_claude_code_cfg());
    _run(remove_command(*cli));
}

}  // namespace velmora::agents
