// The agent table's listing: order, install probes and the places shown.
#include "agents/agents.hpp"
#include "agents/connectors.hpp"
#include "agents_env.hpp"

namespace velmora::agents {
namespace {

using test::write_file;

// Turns the listing into plain flags, so a test can prepare folders, files or shims and compare
// one agent's state before and after a change.
class Listing : public test::AgentsEnv {
protected:
    // id -> {installed, connected}
    std::map<std::string, std::pair<bool, bool>> states() {
        // A map sorts by id, so the table's order is lost here; tests of the order must use
        // listing() itself.
        std::map<std::string, std::pair<bool, bool>> out;
        for (const auto& rec : listing()) {
            const auto& o = rec.as_object();
            out[std::string(o.at("id").as_string())] = {o.at("installed").as_bool(),
                                                        o.at("connected").as_bool()};
        }
        return out;
    }
    // at() throws for an id the listing lacks, so a misspelt id fails the test instead of reading
    // as not installed.
    std::pair<bool, bool> state(const std::string& id) { return states().at(id); }
};

TEST_F(Listing, FourRecordsInTableOrderWhenNothingIsInstalled) {
    const JsonArray list = listing();
    ASSERT_EQ(list.size(), 4u);
    // Comparing the compact text pins the order and spelling of the keys as well as the values.
    EXPECT_EQ(dumps_compact(list[0]),
              R"({"id":"claude-desktop","label":"Claude Desktop","installed":false,"connected":false,)"
              R"("restart":"Закройте Claude Desktop полностью (значок в трее → Quit) и откройте снова.",)"
              R"("where":")" +
                  (config() / "Claude" / "claude_desktop_config.json").string() + R"("})");
    // The ~ in the second raw string's delimiter is needed because its text has a closing bracket
    // followed by a quote, after "user", which would end a plain raw string early.
    EXPECT_EQ(dumps_compact(list[1]),
              R"({"id":"claude-code","label":"Claude Code","installed":false,"connected":false,)"
              R"~("restart":"Начните новую сессию Claude Code.","where":"claude mcp (user)"})~");
    EXPECT_EQ(dumps_compact(list[2]),
              R"({"id":"antigravity","label":"Antigravity","installed":false,"connected":false,)"
              R"("restart":"Перезапустите Antigravity (или MCP Servers → Refresh).","where":")" +
                  (home() / ".gemini" / "antigravity" / "mcp_config.json").string() + R"("})");
    EXPECT_EQ(dumps_compact(list[3]),
              R"~({"id":"codex","label":"GPT (Codex)","installed":false,"connected":false,)~"
              R"("restart":"Перезапустите Codex.","where":")" +
                  (home() / ".codex" / "config.toml").string() + R"("})");
}

TEST_F(Listing, AnEmptyConfigRootMeansTheHomeConfigFolder) {
    // Set but empty must act like unset, as the XDG rules have it, so the folder is .config under
    // home.
    env_.set("XDG_CONFIG_HOME", "");
    fs::create_directories(home() / ".config" / "Claude");
    EXPECT_EQ(state("claude-desktop"), std::make_pair(true, false));
    connect("claude-desktop", "http://127.0.0.1:7777/mcp");
    EXPECT_TRUE(fs::exists(home() / ".config" / "Claude" / "claude_desktop_config.json"));
    EXPECT_EQ(state("claude-desktop"), std::make_pair(true, true));
}

struct ProbeCase {
    std::string_view name;
    std::string id;
    std::vector<std::string> folders;  // under the temporary folder
    std::vector<std::string> files;
    bool installed;
};
class InstallProbe : public Listing, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(InstallProbe, Decides) {
    for (const auto& f : GetParam().folders) fs::create_directories(dir_.path() / f);
    for (const auto& f : GetParam().files) write_file(dir_.path() / f, "x");
    EXPECT_EQ(state(GetParam().id).first, GetParam().installed);
}

// A package counts when its name begins with claude_ in any case, so cLAUDE_abc passes and
// ClaudeX, which has no underscore, does not. It may be a file, while config/Claude must be a
// folder. bin/codex is written without the execute bit, so it is no tool on the path.
INSTANTIATE_TEST_SUITE_P(
    Agents, InstallProbe,
    ::testing::Values(
        ProbeCase{"desktop_config_folder", "claude-desktop", {"config/Claude"}, {}, true},
        ProbeCase{"desktop_plain_file_is_no_folder", "claude-desktop", {}, {"config/Claude"}, false},
        ProbeCase{"desktop_local_folder", "claude-desktop", {"local/AnthropicClaude"}, {}, true},
        ProbeCase{"desktop_package_any_case", "claude-desktop", {"local/Packages/cLAUDE_abc"}, {}, true},
        ProbeCase{"desktop_package_as_file", "claude-desktop", {}, {"local/Packages/Claude_x"}, true},
        ProbeCase{"desktop_other_package", "claude-desktop", {"local/Packages/ClaudeX"}, {}, false},
        ProbeCase{"antigravity_home_folder", "antigravity", {"home/.gemini/antigravity"}, {}, true},
        ProbeCase{"antigravity_config_folder", "antigravity", {"config/Antigravity"}, {}, true},
        ProbeCase{"antigravity_gemini_only", "antigravity", {"home/.gemini"}, {}, false},
        ProbeCase{"codex_folder", "codex", {"home/.codex"}, {}, true},
        ProbeCase{"codex_not_executable", "codex", {}, {"bin/codex"}, false}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(Listing, ToolsOnThePathCountAsInstalled) {
    shim("codex", "exit 0\n");
    // This shim succeeds whatever it is asked, yet claude-code must stay unconnected: a zero exit
    // status alone is no proof of an entry.
    shim("claude", "exit 0\n");
    EXPECT_EQ(state("codex"), std::make_pair(true, false));
    EXPECT_EQ(state("claude-code"), std::make_pair(true, false));
    EXPECT_EQ(_claude_cli(), bin() / "claude");
}

TEST_F(Listing, AnEntryForAnotherExecutableStillCountsAsConnected) {
    write_file(
        home() / ".gemini" / "antigravity" / "mcp_config.json",
        R"({"mcpServers": {"velmora": {"command": "/elsewhere", "args": ["--mcp-stdio", "http://x:1/mcp"]}}})");
    // The velmora key decides, not its command or address. Writing the file also made the
    // antigravity folder, hence installed.
    EXPECT_EQ(state("antigravity"), std::make_pair(true, true));
}

TEST_F(Listing, AFailingStateProbeCountsAsNotConnected) {
    // The byte FF never occurs in UTF-8, so this is no valid TOML. The error must stay inside the
    // probe: the listing still answers, and the .codex folder still counts as installed.
    write_file(home() / ".codex" / "config.toml", "\xFF\n");
    EXPECT_EQ(state("codex"), std::make_pair(true, false));
}

TEST_F(Listing, AnUnknownIdTouchesNothing) {
    // Ids match whole and by case: "claude" is only the start of two ids. The id is checked before
    // any folder is made, so home() must not exist afterwards.
    EXPECT_THROW(connect("claude", "http://127.0.0.1:7777/mcp"), UnknownAgentError);
    EXPECT_THROW(disconnect("Codex"), UnknownAgentError);
    EXPECT_FALSE(fs::exists(home()));
}

TEST_F(Listing, TheEntryStartsThisExecutableAsTheBridge) {
    EXPECT_EQ(dumps_compact(_entry("http://127.0.0.1:1/mcp")),
              R"({"command":")" + exe() + R"(","args":["--mcp-stdio","http://127.0.0.1:1/mcp"]})");
}

}  // namespace
}  // namespace velmora::agents
