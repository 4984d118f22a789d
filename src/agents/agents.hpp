// Connections of the outside AI agent tools on this PC (Claude Desktop,
// Claude Code, Antigravity, Codex) to the server's MCP endpoint: whether each
// is installed and connected, and writing the server's entry into the tool's
// own MCP settings or taking it out again, leaving the tool's other servers
// as they were. The entry makes the tool start this executable as its MCP
// stdio bridge. Nothing is kept between calls: every call works out the paths
// and reads the tools' files afresh. Every call blocks (file work, Claude
// Code's command-line tool): callers run them on the worker pool.
#pragma once

#include "core/json.hpp"

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::agents {

// The name of the server's entry in every tool's MCP settings.
inline constexpr std::string_view NAME = "velmora";

// The entry: {"command": this executable's full path, "args": ["--mcp-stdio",
// url]}, members in that order.
JsonObject _entry(const std::string& url);

// One row of the agent table.
struct AgentRow {
    std::string_view id;
    std::string_view label;
    bool (*installed)();
    bool (*connected)();
    void (*connect)(const std::string& url);
    void (*disconnect)();
    std::string_view restart;  // how the user restarts the tool, so it reads its settings
    std::string (*where)();    // where the entry stands, for the user
};

// The four tools in listing order.
extern const std::array<AgentRow, 4> AGENTS;

// The row of `aid`; nullptr when the table has none.
const AgentRow* find_agent(std::string_view aid);

// An id that is not in AGENTS.
class UnknownAgentError : public std::out_of_range {
public:
    explicit UnknownAgentError(std::string_view aid) : std::out_of_range("'" + std::string(aid) + "'") {}
};

// One record per row, in table order: {"id", "label", "installed",
// "connected", "restart", "where"}. A failing probe counts as false; a
// failing `where` fails the listing.
JsonArray listing();

// Runs the row's connect / disconnect; UnknownAgentError before anything is
// touched, and every error of the connector passes on.
void connect(std::string_view aid, const std::string& url);
void disconnect(std::string_view aid);

}  // namespace velmora::agents
