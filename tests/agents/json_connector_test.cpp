// The JSON settings of Claude Desktop and Antigravity: exact bytes before
// and after connect and disconnect, backups and modes.
#include "agents/agents.hpp"
#include "agents/connectors.hpp"
#include "agents_env.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace velmora::agents {
namespace {

using test::mode_of;
using test::slurp;
using test::write_file;

constexpr const char* URL = "http://127.0.0.1:7777/mcp";

// @EXE@ and @URL@ stand for the running executable and the endpoint.
std::string fill(std::string text, const std::string& exe) {
    // Both loops search from the start after each replacement, so they end only as long as the
    // inserted text does not contain the marker it replaces.
    for (std::size_t at; (at = text.find("@EXE@")) != std::string::npos;) text.replace(at, 5, exe);
    for (std::size_t at; (at = text.find("@URL@")) != std::string::npos;) text.replace(at, 5, URL);
    return text;
}

// Comparison is byte for byte: two-space indentation, one array item per line and no newline after
// the last brace.
const std::string ONLY_OURS = R"({
  "mcpServers": {
    "velmora": {
      "command": "@EXE@",
      "args": [
        "--mcp-stdio",
        "@URL@"
      ]
    }
  }
})";

// As the expected backup is built from `before`, a case with `backup` set must give a starting
// text. An empty `error` means that the action has to succeed.
struct JsonCase {
    std::string_view name;
    std::optional<std::string> before;  // nullopt: no file
    bool connect;                       // else disconnect
    bool connected_before;
    std::optional<std::string> after;  // nullopt: still no file
    bool backup;                       // the backup holds `before`
    std::string error;                 // what the action fails with
};

class JsonConnector : public test::AgentsEnv, public ::testing::WithParamInterface<JsonCase> {
protected:
    // Lies below the configuration root that the base fixture sets through XDG_CONFIG_HOME, not
    // below the home folder.
    fs::path cfg() const { return config() / "Claude" / "claude_desktop_config.json"; }
};

TEST_P(JsonConnector, WritesExactlyThis) {
    const JsonCase& c = GetParam();
    if (c.before) write_file(cfg(), fill(*c.before, exe()));
    // Read before the action, so broken files are covered too: the state of an array, of cut-off
    // JSON or of text that is not UTF-8 is "not connected", without an exception.
    EXPECT_EQ(_json_state(cfg()), c.connected_before);
    std::string error;
    try {
        if (c.connect)
            connect("claude-desktop", URL);
        else
            disconnect("claude-desktop");
    } catch (const std::exception& e) {
        error = e.what();
    }
    // The whole message is compared, so both an unexpected failure and a missing one are caught
    // here.
    EXPECT_EQ(error, c.error);
    const auto expected = c.after ? std::optional<std::string>(fill(*c.after, exe())) : std::nullopt;
    // Checked after failures too: a refused file must keep its exact bytes.
    EXPECT_EQ(slurp(cfg()), expected);
    const auto backup = slurp(cfg().string() + ".velmora-backup");
    EXPECT_EQ(backup, c.backup ? std::optional<std::string>(fill(*c.before, exe())) : std::nullopt);
    // No temporary file may be left beside the settings, whether the action wrote, did nothing or
    // failed.
    EXPECT_FALSE(fs::exists(cfg().string() + ".tmp"));
    // After a success the state must match the action: true after connect, false after disconnect.
    // Without a file there is nothing to read back.
    if (c.error.empty() && c.after) {
        EXPECT_EQ(_json_state(cfg()), c.connect);
    }
}

// Written on one line with Cyrillic text, a fraction and a null, so that a rewrite shows whether
// anything besides the layout changes.
const std::string OTHERS =
    R"({"theme": "тёмная", "mcpServers": {"a": {"command": "путь"}, "b": {"args": [1, 2.5]}}, "z": null})";
const std::string OTHERS_CONNECTED = R"({
  "theme": "тёмная",
  "mcpServers": {
    "a": {
      "command": "путь"
    },
    "b": {
      "args": [
        1,
        2.5
      ]
    },
    "velmora": {
      "command": "@EXE@",
      "args": [
        "--mcp-stdio",
        "@URL@"
      ]
    }
  },
  "z": null
})";
// The old entry stands before "b", so a replacement made by erasing and adding at the end would
// change the order and fail the comparison.
const std::string OLD_ENTRY_FIRST =
    R"({"mcpServers": {"velmora": {"command": "C:\\old.exe", "args": ["--mcp-stdio", "http://127.0.0.1:1/mcp"]}, "b": {}}})";
const std::string OLD_ENTRY_REPLACED = R"({
  "mcpServers": {
    "velmora": {
      "command": "@EXE@",
      "args": [
        "--mcp-stdio",
        "@URL@"
      ]
    },
    "b": {}
  }
})";

// An empty or blank file is treated like an empty object, yet it is still backed up because it
// existed. A "mcpServers" that is null or an array is replaced on connect, while disconnect leaves
// the null one alone. A top-level array is refused in both directions. For the cut-off text, its
// six characters put the end at offset 6, hence column 7 and char 6 in the message. Disconnecting
// the only entry keeps an empty "mcpServers" object.
INSTANTIATE_TEST_SUITE_P(
    Agents, JsonConnector,
    ::testing::Values(
        JsonCase{"missing_connect", std::nullopt, true, false, ONLY_OURS, false, ""},
        JsonCase{"missing_disconnect", std::nullopt, false, false, std::nullopt, false, ""},
        JsonCase{"empty_connect", "", true, false, ONLY_OURS, true, ""},
        JsonCase{"blank_connect", " \n\t ", true, false, ONLY_OURS, true, ""},
        JsonCase{"array_connect", "[1]", true, false, "[1]", false,
                 "claude_desktop_config.json: неожиданный формат"},
        JsonCase{"array_disconnect", "[1]", false, false, "[1]", false,
                 "claude_desktop_config.json: неожиданный формат"},
        JsonCase{"not_json", "{\"a\": ", true, false, "{\"a\": ", false,
                 "Unexpected end of JSON text: line 1 column 7 (char 6)"},
        JsonCase{"byte_order_mark", "\xEF\xBB\xBF{}", true, false, "\xEF\xBB\xBF{}", false,
                 "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
        JsonCase{"not_utf8", "{\"a\": \"\xFF\"}", true, false, "{\"a\": \"\xFF\"}", false,
                 "claude_desktop_config.json: текст не в кодировке UTF-8"},
        JsonCase{"null_servers", R"({"mcpServers": null})", true, false, ONLY_OURS, true, ""},
        JsonCase{"array_servers", R"({"mcpServers": ["velmora"]})", true, false, ONLY_OURS, true, ""},
        JsonCase{"others_kept_in_order", OTHERS, true, false, OTHERS_CONNECTED, true, ""},
        JsonCase{"old_entry_overwritten_in_place", OLD_ENTRY_FIRST, true, true, OLD_ENTRY_REPLACED, true, ""},
        JsonCase{"same_entry_writes_nothing", ONLY_OURS, true, true, ONLY_OURS, false, ""},
        JsonCase{"disconnect_the_only_one", ONLY_OURS, false, true, "{\n  \"mcpServers\": {}\n}", true, ""},
        JsonCase{
            "disconnect_keeps_others", OTHERS_CONNECTED, false, true,
            "{\n  \"theme\": \"тёмная\",\n  \"mcpServers\": {\n    \"a\": {\n      \"command\": \"путь\"\n"
            "    },\n    \"b\": {\n      \"args\": [\n        1,\n        2.5\n      ]\n    }\n  },\n"
            "  \"z\": null\n}",
            true, ""},
        JsonCase{"disconnect_absent_touches_nothing", OTHERS, false, false, OTHERS, false, ""},
        JsonCase{"disconnect_with_null_servers", R"({"mcpServers": null})", false, false,
                 R"({"mcpServers": null})", false, ""}),
    [](const auto& i) { return std::string(i.param.name); });

class JsonFiles : public test::AgentsEnv {};

TEST_F(JsonFiles, ARewriteKeepsTheModeAndTheBackupKeepsModeAndTimes) {
    // This tool's settings lie below the home folder, unlike those of the parameterised cases
    // above.
    const fs::path cfg = home() / ".gemini" / "antigravity" / "mcp_config.json";
    write_file(cfg, R"({"mcpServers": {"keys": {"env": {"TOKEN": "secret"}}}})");
    ::chmod(cfg.c_str(), 0640);
    // The pair is the access time and the modification time, both set far in the past so that a
    // copy made now cannot match by chance.
    const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, cfg.c_str(), old_times, 0);

    connect("antigravity", URL);
    // 0640 differs from the 0600 given to new files, so a rewrite that creates the file anew
    // without restoring its mode would show.
    EXPECT_EQ(mode_of(cfg), 0640u);
    const fs::path backup = cfg.string() + ".velmora-backup";
    EXPECT_EQ(mode_of(backup), 0640u);
    struct stat st {};
    ::stat(backup.c_str(), &st);
    // The backup carries the old modification time, not the moment of the copy.
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(slurp(backup), R"({"mcpServers": {"keys": {"env": {"TOKEN": "secret"}}}})");

    // Connecting again changes nothing, so the backup keeps the file from
    // before the first connection.
    connect("antigravity", URL);
    // If the second call had written, the backup would now hold the connected file instead.
    EXPECT_EQ(slurp(backup), R"({"mcpServers": {"keys": {"env": {"TOKEN": "secret"}}}})");
}

TEST_F(JsonFiles, ANewFileIsTheOwnersOnly) {
    connect("claude-desktop", URL);
    // Neither the file nor its folder existed before connect, so the mode is the connector's own
    // choice.
    EXPECT_EQ(mode_of(config() / "Claude" / "claude_desktop_config.json"), 0600u);
}

TEST_F(JsonFiles, AChangedPortIsWrittenWhereTheEntryStands) {
    connect("antigravity", "http://127.0.0.1:1/mcp");
    connect("antigravity", URL);
    const fs::path cfg = home() / ".gemini" / "antigravity" / "mcp_config.json";
    // Only the port differs between the calls, and the result is one entry with the new URL, not
    // two.
    EXPECT_EQ(slurp(cfg), fill(ONLY_OURS, exe()));
    // The first call found no file to copy, so this backup comes from the second and still names
    // port 1.
    EXPECT_NE(slurp(cfg.string() + ".velmora-backup")->find("http://127.0.0.1:1/mcp"), std::string::npos);
}

}  // namespace
}  // namespace velmora::agents
