// The agent routes black-box on the running server: its home and
// configuration folders are temporary and its PATH holds only the shims the
// tests put there. A client in another network namespace stands for a
// paired tablet.
#include "agents/agents_env.hpp"
#include "app/running_server.hpp"
#include "pairing/remote_peer.hpp"
#include "pairing/wire.hpp"

namespace velmora::agents {
namespace {

using app::test::HttpAnswer;
using app::test::StudioProcess;
using test::slurp;
using test::write_file;

namespace fs = std::filesystem;

// Settings.port; the server listens elsewhere, and names where it listens.
constexpr int CONFIGURED_PORT = 45678;

// One server and one temporary folder serve all tests of a suite, so what a test leaves behind is
// seen by the next. Suites of the derived fixtures run SetUpTestSuite again and so get their own
// server and folders.
class AgentRoutes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        box_ = new velmora::testing::TempDir();
        port_ = app::test::free_port();
        StudioProcess::Options o;
        // Listening on every interface lets the client in the other network namespace connect;
        // loopback alone would be out of its reach.
        o.args = {"--server", "--host", "0.0.0.0", "--port", std::to_string(port_)};
        // VELMORA_PORT differs from the --port value, so a test can tell which of the two a route
        // writes. PATH names just the test's bin folder, so a claude or codex installed on the
        // machine is not found.
        o.env = {{"VELMORA_COMFY_URL", "http://127.0.0.1:" + std::to_string(app::test::free_port())},
                 {"VELMORA_COMFY_MANAGED", "0"},
                 {"VELMORA_PORT", std::to_string(CONFIGURED_PORT)},
                 {"PATH", (box_->path() / "bin").string()},
                 {"CLAUDE_CONFIG_DIR", ""}};
        fs::create_directories(box_->path() / "bin");
        server_ = new StudioProcess(*box_, o);
        // Kept rather than asserted here, so that SetUp can fail each test with the server's
        // output.
        listening_ = server_->wait_listening(port_);
    }
    static void TearDownTestSuite() {
        // The server goes first, as it works inside the folder that box_ owns.
        delete server_;
        delete box_;
    }
    void SetUp() override { ASSERT_TRUE(listening_) << server_->output(); }

    static fs::path home() { return box_->path() / "home"; }
    static fs::path config() { return box_->path() / "config"; }
    static fs::path claude_shim() { return box_->path() / "bin" / "claude"; }

    HttpAnswer call(const std::string& method, const std::string& path) {
        return app::test::http_call(port_, method, path);
    }
    std::string listing_with(std::string_view id) {
        const Json body = call("GET", "/api/lora/agents").json();
        for (const auto& rec : body.at("agents").as_array())
            if (rec.at("id").as_string() == id) return dumps_compact(rec);
        // No record has an empty text, so an absent id shows up as a failed comparison.
        return "";
    }

    static velmora::testing::TempDir* box_;
    static StudioProcess* server_;
    static int port_;
    static bool listening_;
};
velmora::testing::TempDir* AgentRoutes::box_ = nullptr;
StudioProcess* AgentRoutes::server_ = nullptr;
int AgentRoutes::port_ = 0;
bool AgentRoutes::listening_ = false;

TEST_F(AgentRoutes, ListsTheFourToolsForThisPc) {
    const HttpAnswer a = call("GET", "/api/lora/agents");
    ASSERT_EQ(a.status, 200);
    const Json answer = a.json();
    const JsonObject& body = answer.as_object();
    // The first key is read by iteration, since a lookup by name would not notice a changed order.
    EXPECT_EQ(body.begin()->key(), "agents");
    EXPECT_EQ(body.at("local"), true);
    std::vector<std::string> ids;
    for (const auto& rec : body.at("agents").as_array()) ids.emplace_back(rec.at("id").as_string());
    EXPECT_EQ(ids, (std::vector<std::string>{"claude-desktop", "claude-code", "antigravity", "codex"}));
}

TEST_F(AgentRoutes, ConnectWritesTheListeningPortAndAnswersEveryTool) {
    const HttpAnswer a = call("POST", "/api/lora/agents/codex/connect");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json().at("agents").as_array().size(), 4u);
    EXPECT_EQ(a.json().at("local"), true);
    const std::string exe = fs::canonical(VELMORA_STUDIO_EXE).string();
    // Single quotes make TOML literal strings, in which backslashes are not escapes. The address
    // must carry port_, where the server listens, and not CONFIGURED_PORT.
    EXPECT_EQ(slurp(home() / ".codex" / "config.toml"),
              "[mcp_servers.velmora]\ncommand = '" + exe +
                  "'\nargs = ['--mcp-stdio', 'http://127.0.0.1:" + std::to_string(port_) + "/mcp']\n");
    EXPECT_EQ(listing_with("codex"),
              R"~({"id":"codex","label":"GPT (Codex)","installed":true,"connected":true,)~"
              R"~("restart":"Перезапустите Codex.","where":")~" +
                  (home() / ".codex" / "config.toml").string() + R"~("})~");
    ASSERT_EQ(call("POST", "/api/lora/agents/codex/disconnect").status, 200);
    // Disconnecting removes the entry but keeps the file; a lone newline is what remains when the
    // file held nothing else.
    EXPECT_EQ(slurp(home() / ".codex" / "config.toml"), "\n");
}

struct RefusalCase {
    std::string_view name;
    std::string path;
    int status;
    std::string body;
};
class AgentRefusal : public AgentRoutes, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(AgentRefusal, Answers) {
    const HttpAnswer a = call("POST", GetParam().path);
    EXPECT_EQ(a.status, GetParam().status);
    EXPECT_EQ(a.body, GetParam().body);
}

// A wrong action gets the same 404 as an unknown id, and actions match by case.
// claude_code_missing passes both checks and fails later, as this suite's bin folder is empty; its
// reason stands alone in failure_text and again at the end of detail.
INSTANTIATE_TEST_SUITE_P(
    Agents, AgentRefusal,
    ::testing::Values(
        RefusalCase{"unknown_agent", "/api/lora/agents/cursor/connect", 404,
                    R"({"detail":"Unknown agent","code":"unknown_agent","params":{}})"},
        RefusalCase{"action_in_capitals", "/api/lora/agents/codex/Connect", 404,
                    R"({"detail":"Unknown agent","code":"unknown_agent","params":{}})"},
        RefusalCase{"other_action", "/api/lora/agents/codex/remove", 404,
                    R"({"detail":"Unknown agent","code":"unknown_agent","params":{}})"},
        RefusalCase{
            "claude_code_missing", "/api/lora/agents/claude-code/connect", 500,
            R"({"detail":"Не удалось изменить настройки агента: Claude Code не найден","code":"agent_change_failed","params":{"failure_text":"Claude Code не найден"}})"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(AgentRoutes, FailuresBecomeTheirTextAndTouchNothing) {
    const fs::path cfg = config() / "Claude" / "claude_desktop_config.json";
    // Valid JSON, but an array where the settings need an object with keys; the refusal must come
    // before any write, so the file stays as it is.
    write_file(cfg, "[]");
    HttpAnswer a = call("POST", "/api/lora/agents/claude-desktop/connect");
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(
        a.body,
        R"({"detail":"Не удалось изменить настройки агента: claude_desktop_config.json: неожиданный формат","code":"agent_change_failed","params":{"failure_text":"claude_desktop_config.json: неожиданный формат"}})");
    EXPECT_EQ(slurp(cfg), "[]");

    // The shim fails only when its second argument is add, so the error shown must be what that
    // step wrote to stderr. It uses shell built-ins, as PATH leads to no other tools.
    write_file(claude_shim(),
               "#!/bin/sh\n[ \"$2\" = add ] && { echo 'add failed: no network' >&2; exit 1; }\nexit 0\n");
    fs::permissions(claude_shim(), fs::perms::owner_all);
    a = call("POST", "/api/lora/agents/claude-code/connect");
    // Removed before the checks, so later tests on the same server find no claude.
    fs::remove(claude_shim());
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(
        a.body,
        R"({"detail":"Не удалось изменить настройки агента: add failed: no network","code":"agent_change_failed","params":{"failure_text":"add failed: no network"}})");
}

class RemoteAgentRoutes : public AgentRoutes {
protected:
    void SetUp() override {
        AgentRoutes::SetUp();
        std::string why;
        peer_ = velmora::test::RemotePeer::shared(&why);
        // Without a usable peer the tests are skipped with the reason, not failed.
        if (!peer_) GTEST_SKIP() << why;
    }
    velmora::test::Reply remote(const std::string& method, const std::string& path) {
        // The token comes from the server's own pairing file, so the request counts as a paired
        // device and a 403 can't be mistaken for the 401 of an unpaired one.
        const Json pairing = parse(*slurp(box_->path() / "data" / "pairing.json"));
        const velmora::test::Fields cookie = {
            {"Cookie", "velmora_pair=" + std::string(pairing.at("token").as_string())}};
        const velmora::test::Endpoint e{peer_->local_ip(), static_cast<std::uint16_t>(port_), ""};
        return peer_->run([&] { return velmora::test::http_request(e, method, path, cookie); });
    }
    velmora::test::RemotePeer* peer_ = nullptr;
};

TEST_F(RemoteAgentRoutes, APairedTabletGetsNoToolsAndNoChanges) {
    const auto list = remote("GET", "/api/lora/agents");
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(list.body, R"({"agents":[],"local":false})");
    // The second path names no known agent or action and would be a 404 on this PC; its 403 shows
    // that the caller's place is checked before the parts of the path.
    for (const std::string path : {"/api/lora/agents/codex/connect", "/api/lora/agents/nobody/anything"}) {
        const auto r = remote("POST", path);
        EXPECT_EQ(r.status, 403) << path;
        EXPECT_EQ(
            r.body,
            R"({"detail":"Подключать агентов можно только на этом ПК","code":"agents_only_this_pc","params":{}})")
            << path;
    }
    EXPECT_FALSE(fs::exists(home() / ".codex" / "config.toml.velmora-backup"));
}

}  // namespace
}  // namespace velmora::agents
