/*
 * Binds each agent tool to a row of function pointers and serves lookup, listing, connect and
 * disconnect from that one table. Claude Desktop and Antigravity share the JSON connector through
 * thin adapters that supply the settings path, while Claude Code and Codex plug in connectors of
 * their own. A change first resolves the id to a row and then calls through it; a listing walks
 * the rows in order and shields the two state probes from exceptions.
 */
#include "agents/agents.hpp"

#include "agents/connectors.hpp"
#include "platform/process_spawn.hpp"

namespace velmora::agents {
namespace {

// Presence means that the command-line tool is found on PATH, because connecting runs that tool; a
// settings file alone does not count.
bool claude_code_installed() {
    return _claude_cli().has_value();
}

// The table's function pointers take no path, so this adapter supplies it, worked out anew at each
// call.
bool claude_desktop_connected() {
    return _json_state(_claude_desktop_cfg());
}
void claude_desktop_connect(const std::string& url) {
    _json_connect(_claude_desktop_cfg(), url);
}
void claude_desktop_disconnect() {
    _json_disconnect(_claude_desktop_cfg());
}
std::string claude_desktop_where() {
    return _claude_desktop_cfg().string();
}

// Names the command and scope instead of a file, since the entry is written by the tool itself.
std::string claude_code_where() {
    return "claude mcp (user)";
}

bool antigravity_connected() {
    return _json_state(_antigravity_cfg());
}
void antigravity_connect(const std::string& url) {
    _json_connect(_antigravity_cfg(), url);
}
void antigravity_disconnect() {
    _json_disconnect(_antigravity_cfg());
}
std::string antigravity_where() {
    return _antigravity_cfg().string();
}

std::string codex_where() {
    return _codex_cfg().string();
}

// A probe that fails counts as false.
bool probe(bool (*fn)()) {
    // _codex_state lets read errors through, unlike the JSON and Claude Code probes; without this
    // catch one unreadable config.toml would fail the listing of all tools.
    try {
        return fn();
    } catch (const std::exception&) {
        return false;
    }
}

const AgentRow& row_of(std::string_view aid) {
    const AgentRow* row = find_agent(aid);
    if (row == nullptr) throw UnknownAgentError(aid);
    return *row;
}

}  // namespace

// Rows are filled by position: installed and connected have the same pointer type, so swapping
// them would still compile.
const std::array<AgentRow, 4> AGENTS = {{
    {"claude-desktop", "Claude Desktop", _claude_desktop_installed, claude_desktop_connected,
     claude_desktop_connect, claude_desktop_disconnect,
     "Закройте Claude Desktop полностью (значок в трее → Quit) и откройте снова.", claude_desktop_where},
    {"claude-code", "Claude Code", claude_code_installed, _claude_code_state, _claude_code_connect,
     _claude_code_disconnect, "Начните новую сессию Claude Code.", claude_code_where},
    {"antigravity", "Antigravity", _antigravity_installed, antigravity_connected, antigravity_connect,
     antigravity_disconnect, "Перезапустите Antigravity (или MCP Servers → Refresh).", antigravity_where},
    {"codex", "GPT (Codex)", _codex_installed, _codex_state, _codex_connect, _codex_disconnect,
     "Перезапустите Codex.", codex_where},
}};

const AgentRow* find_agent(std::string_view aid) {
    for (const auto& row : AGENTS)
        if (row.id == aid) return &row;
    return nullptr;
}

JsonObject _entry(const std::string& url) {
    JsonObject entry;
    entry["command"] = platform::own_executable().string();
    entry["args"] = JsonArray{"--mcp-stdio", JsonString(url)};
    return entry;
}

JsonArray listing() {
    JsonArray out;
    for (const auto& row : AGENTS) {
        JsonObject rec;
        rec["id"] = row.id;
        rec["label"] = row.label;
        rec["installed"] = probe(row.installed);
        rec["connected"] = probe(row.connected);
        rec["restart"] = row.restart;
        rec["where"] = row.where();
        out.push_back(std::move(rec));
    }
    return out;
}

void connect(std::string_view aid, const std::string& url) {
    row_of(aid).connect(url);
}

void disconnect(std::string_view aid) {
    row_of(aid).disconnect();
}

}  // namespace velmora::agents
