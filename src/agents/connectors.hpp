// The connectors behind the agent table, one set per tool, and the places
// they look. Private to the agents folder (and its tests).
#pragma once

#include "core/json.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::agents {

namespace fs = std::filesystem;

// --- locations (worked out at every call) -----------------------------------
// The per-user configuration root ($XDG_CONFIG_HOME, else ~/.config) and the
// local application-data root.
fs::path _appdata();
fs::path _local();
fs::path _claude_desktop_cfg();  // <config>/Claude/claude_desktop_config.json
fs::path _antigravity_cfg();     // ~/.gemini/antigravity/mcp_config.json
fs::path _claude_code_cfg();     // .claude.json in $CLAUDE_CONFIG_DIR, else home
fs::path _codex_cfg();           // ~/.codex/config.toml

bool _claude_desktop_installed();
bool _antigravity_installed();
bool _codex_installed();

// The full path of an executable `name` in the folders of PATH; nullopt when
// there is none.
std::optional<fs::path> _which(const std::string& name);
std::optional<fs::path> _claude_cli();

// --- the JSON settings of Claude Desktop and Antigravity --------------------
// An object: {} for a missing or blank file. Fails on bytes that are not
// UTF-8, on text that is not JSON and, with "<file name>: неожиданный
// формат", on JSON that is not an object.
JsonObject _read_json(const fs::path& p);
bool _json_state(const fs::path& p);
void _json_connect(const fs::path& p, const std::string& url);
void _json_disconnect(const fs::path& p);

// --- Claude Code, through its command-line tool ------------------------------
bool _claude_code_state();
void _claude_code_connect(const std::string& url);
void _claude_code_disconnect();

// --- Codex, a TOML file ------------------------------------------------------
bool _codex_state();
void _codex_connect(const std::string& url);
void _codex_disconnect();

// --- running a command-line tool ---------------------------------------------
// The command ended with an exit status other than 0; what() is its message.
class CommandFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The command ran past its time limit and was ended with its process group.
class CommandTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::chrono::seconds RUN_TIMEOUT{60};
inline constexpr std::size_t RUN_MESSAGE_LIMIT = 300;  // code points

// Runs cmd[0] (a full path) with the other elements as arguments, standard
// input from the null device, both outputs captured. CommandFailed with the
// standard error, else the standard output, else "ошибка" (stripped, cut to
// RUN_MESSAGE_LIMIT code points); CommandTimeout after RUN_TIMEOUT (see
// set_run_timeout_for_test); std::system_error when it cannot be started.
void _run(const std::vector<std::string>& cmd);

namespace detail {
// Test hook: the time limit of _run; zero restores RUN_TIMEOUT.
void set_run_timeout_for_test(std::chrono::milliseconds limit);
}  // namespace detail

}  // namespace velmora::agents
