// Claude Code through a `claude` shim on PATH that logs its arguments and
// answers as told by environment variables.
#include "agents/agents.hpp"
#include "agents/connectors.hpp"
#include "agents_env.hpp"

namespace velmora::agents {
namespace {

using test::slurp;
using test::write_file;

constexpr const char* URL = "http://127.0.0.1:7777/mcp";

// Logs each call as one line of its arguments; "add" records the entry in
// ~/.claude.json and "remove" takes it out, as the real tool does.
const std::string SHIM = R"(log="$SHIM_LOG"
line=""
for a in "$@"; do line="$line[$a]"; done
printf '%s\n' "$line" >> "$log"
case "$2" in
  remove) printf '%s' "$SHIM_REMOVE_OUT"; printf '%s' "$SHIM_REMOVE_ERR" >&2
          [ -n "$SHIM_REMOVE_RC" ] && exit "$SHIM_REMOVE_RC"
          printf '{"mcpServers": {}}' > "$HOME/.claude.json" ;;
  add) [ -n "$SHIM_SLEEP" ] && /bin/sleep "$SHIM_SLEEP"
       printf '%s' "$SHIM_ADD_OUT"; printf '%s' "$SHIM_ADD_ERR" >&2
       [ -n "$SHIM_ADD_RC" ] && exit "$SHIM_ADD_RC"
       printf '{"mcpServers": {"velmora": {}}}' > "$HOME/.claude.json" ;;
esac
exit 0
)";

// Runs connect and disconnect against the shim and checks two traces: the log of its calls, and
// the .claude.json from which the connection state is read.
class ClaudeCode : public test::AgentsEnv {
protected:
    ClaudeCode() {
        // The base fixture creates only bin/, and the shim's redirection into $HOME/.claude.json
        // would fail without this folder.
        fs::create_directories(home());
        env_.set("SHIM_LOG", log_path().string());
    }
    // The timeout is set through a free function and so outlives the fixture; putting it back to
    // zero keeps one test's short limit from reaching the next.
    ~ClaudeCode() override { detail::set_run_timeout_for_test(std::chrono::milliseconds(0)); }

    fs::path log_path() const { return dir_.path() / "claude.log"; }
    // A log that was never created reads as "", which is how tests see that the tool was not run
    // at all.
    std::string log() const { return slurp(log_path()).value_or(""); }
    std::string cli() const { return (bin() / "claude").string(); }
    std::string remove_line() const { return "[mcp][remove][-s][user][velmora]\n"; }
    // One bracket pair per argument shows the argument boundaries, so a path or URL split in two
    // would not match. The registered command is the running executable, here the test binary
    // itself.
    std::string add_line() const {
        return "[mcp][add][-s][user][velmora][--][" + exe() + "][--mcp-stdio][" + URL + "]\n";
    }
    // The message connect fails with, "" when it succeeds.
    std::string connect_error() {
        try {
            connect("claude-code", URL);
        } catch (const std::exception& e) {
            // Tests compare this text exactly, with "" standing for success.
            return e.what();
        }
        return "";
    }
};

TEST_F(ClaudeCode, ConnectRemovesThenAdds) {
    shim("claude", SHIM);
    EXPECT_FALSE(_claude_code_state());
    EXPECT_EQ(connect_error(), "");
    // The log is appended to and never cleared within a test, so each later expectation repeats
    // the earlier lines.
    EXPECT_EQ(log(), remove_line() + add_line());
    EXPECT_TRUE(_claude_code_state());
    disconnect("claude-code");
    EXPECT_EQ(log(), remove_line() + add_line() + remove_line());
    EXPECT_FALSE(_claude_code_state());
    // Not connected: nothing is run.
    disconnect("claude-code");
    EXPECT_EQ(log(), remove_line() + add_line() + remove_line());
}

TEST_F(ClaudeCode, AFailedRemovalDoesNotStopTheAddition) {
    shim("claude", SHIM);
    // With this set the shim exits before it rewrites .claude.json, as for an entry that was never
    // there; connect must go on to the addition regardless.
    env_.set("SHIM_REMOVE_RC", "1");
    env_.set("SHIM_REMOVE_ERR", "No MCP server named velmora");
    EXPECT_EQ(connect_error(), "");
    EXPECT_EQ(log(), remove_line() + add_line());
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// `err` and `out` are what the failing addition prints on each stream, and `message` is what
// connect must then report.
struct FailureCase {
    std::string_view name;
    std::string err, out;
    std::string message;
};
class FailedAddition : public ClaudeCode, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedAddition, CarriesTheToolsMessage) {
    shim("claude", SHIM);
    // Only the addition fails, so the message cannot come from the removal that runs before it.
    env_.set("SHIM_ADD_RC", "3");
    env_.set("SHIM_ADD_ERR", GetParam().err);
    env_.set("SHIM_ADD_OUT", GetParam().out);
    EXPECT_EQ(connect_error(), GetParam().message);
}

// Standard error wins over standard output, and the text is trimmed at both ends. When both are
// blank after trimming, a fixed word is used. The limit counts code points, not bytes: 400
// two-byte letters are cut to 300, which is 600 bytes. The stray byte 0xFF comes back as the
// three-byte replacement character.
INSTANTIATE_TEST_SUITE_P(
    Agents, FailedAddition,
    ::testing::Values(FailureCase{"standard_error", "  boom\n", "ignored", "boom"},
                      FailureCase{"standard_output_without_error", "", "\tout only ", "out only"},
                      FailureCase{"nothing_at_all", "", "", "ошибка"},
                      FailureCase{"blank_only", " \n", "\n", "ошибка"},
                      FailureCase{"cut_to_300_code_points", repeat("ж", 400), "", repeat("ж", 300)},
                      FailureCase{"invalid_utf8_replaced", "bad \xFF", "", "bad \xEF\xBF\xBD"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(ClaudeCode, AHangingCommandIsEndedAndFails) {
    shim("claude", SHIM);
    env_.set("SHIM_SLEEP", "30");
    // 300 ms is far below the shim's 30 s sleep. The shim logs its arguments before sleeping,
    // which is why the addition still shows in the log below.
    detail::set_run_timeout_for_test(std::chrono::milliseconds(300));
    EXPECT_THROW(connect("claude-code", URL), CommandTimeout);
    EXPECT_EQ(log(), remove_line() + add_line());
}

TEST_F(ClaudeCode, WithoutTheToolConnectFailsAndDisconnectDoesNothing) {
    // No shim is written here, and PATH holds only the empty bin/, so a real tool on the machine
    // cannot be found.
    EXPECT_EQ(connect_error(), "Claude Code не найден");
    EXPECT_NO_THROW(disconnect("claude-code"));
    EXPECT_EQ(log(), "");
}

TEST_F(ClaudeCode, TheStateIsReadWhereClaudeConfigDirPoints) {
    write_file(dir_.path() / "cc" / ".claude.json", R"({"mcpServers": {"velmora": {}}})");
    env_.set("CLAUDE_CONFIG_DIR", (dir_.path() / "cc").string());
    EXPECT_TRUE(_claude_code_state());
    // An empty variable counts as unset: the state is read from the home folder again, where no
    // file exists yet.
    env_.set("CLAUDE_CONFIG_DIR", "");
    EXPECT_FALSE(_claude_code_state());
    // The key alone decides, whatever its value: the number 1 still counts as connected.
    write_file(home() / ".claude.json", R"({"mcpServers": {"other": {}, "velmora": 1}})");
    EXPECT_TRUE(_claude_code_state());
    // An array that contains the name is not an object with that key, so it does not count.
    write_file(home() / ".claude.json", R"({"mcpServers": ["velmora"]})");
    EXPECT_FALSE(_claude_code_state());
}

}  // namespace
}  // namespace velmora::agents
