// Codex's TOML settings: texts in and out, every spelling of the table's
// header, the forms that are refused, backups.
#include "agents/agents.hpp"
#include "agents/connectors.hpp"
#include "agents_env.hpp"

namespace velmora::agents {
namespace {

using test::mode_of;
using test::slurp;
using test::write_file;

constexpr const char* URL = "http://127.0.0.1:7777/mcp";

// The exact text expected for a connection. Values are in single quotes, TOML's literal strings,
// where backslashes need no escaping.
std::string table(const std::string& exe, const std::string& url = URL) {
    return "[mcp_servers.velmora]\ncommand = '" + exe + "'\nargs = ['--mcp-stdio', '" + url + "']\n";
}

// "@TABLE@" stands for the table a connection writes.
struct CodexCase {
    // In `before` and `after`, nullopt means that no file exists. A case with `backup` set must
    // also give `before`, because the expected backup is taken from it.
    std::string_view name;
    std::optional<std::string> before;
    bool connect;
    bool connected_before;
    std::optional<std::string> after;
    bool backup;
    bool refused = false;
};

class CodexConnector : public test::AgentsEnv, public ::testing::WithParamInterface<CodexCase> {
protected:
    fs::path cfg() const { return home() / ".codex" / "config.toml"; }
    std::string fill(std::string text) const {
        // Replaces each seven-character marker in turn. The loop ends only because the table text
        // does not itself contain the marker.
        for (std::size_t at; (at = text.find("@TABLE@")) != std::string::npos;)
            text.replace(at, 7, table(exe()));
        return text;
    }
};

TEST_P(CodexConnector, WritesExactlyThis) {
    const CodexCase& c = GetParam();
    // Without a starting text the file and its folder stay absent, which tests the very first
    // connection.
    if (c.before) write_file(cfg(), fill(*c.before));
    EXPECT_EQ(_codex_state(), c.connected_before);
    bool refused = false;
    try {
        if (c.connect)
            connect("codex", URL);
        else
            disconnect("codex");
    } catch (const std::runtime_error& e) {
        refused = true;
        // A refusal must name the table, so that the person can find the setting to edit by hand.
        EXPECT_NE(std::string(e.what()).find("[mcp_servers.velmora]"), std::string::npos) << e.what();
    }
    EXPECT_EQ(refused, c.refused);
    // For a refused case `after` repeats `before`, so this also proves that the refusal left the
    // file untouched.
    EXPECT_EQ(slurp(cfg()), c.after ? std::optional<std::string>(fill(*c.after)) : std::nullopt);
    // The backup must hold the bytes from before the change. When nothing was written, no backup
    // may appear either.
    EXPECT_EQ(slurp(cfg().string() + ".velmora-backup"),
              c.backup ? std::optional<std::string>(fill(*c.before)) : std::nullopt);
    // Reading the state back shows that the reader understands what the writer produced. Refused
    // cases are left out: there the entry stays and still reads as connected.
    if (!c.refused && c.after) {
        EXPECT_EQ(_codex_state(), c.connect);
    }
}

// Our table stands between two others. Connecting removes it there and appends the new one at the
// end after one blank line, leaving the order of the others as it was.
const std::string AROUND =
    "model = 'o3'\n\n[a]\nx = 1\n\n[mcp_servers.velmora]\ncommand = 'old'\n\n[b]\ny = 2\n";
const std::string AROUND_AFTER = "model = 'o3'\n\n[a]\nx = 1\n\n[b]\ny = 2\n\n@TABLE@";

// Several cases guard the table's limits. In the multi-line array the line "['x']," opens with a
// bracket yet is no header, so the table runs on until "[keep]". A sub-table such as
// [mcp_servers.velmora.env] is kept and does not count as a connection. Three trailing newlines
// shrink to one blank line before the new table, and removing the only table leaves a single
// newline. The CRLF file is rewritten with LF, while its backup keeps the CRLF bytes.
INSTANTIATE_TEST_SUITE_P(
    Agents, CodexConnector,
    ::testing::Values(
        CodexCase{"missing_connect", std::nullopt, true, false, "@TABLE@", false},
        CodexCase{"missing_disconnect", std::nullopt, false, false, std::nullopt, false},
        CodexCase{"appended_after_a_blank_line", "[a]\nx = 1\n\n\n", true, false, "[a]\nx = 1\n\n@TABLE@",
                  true},
        CodexCase{"old_table_between_others", AROUND, true, true, AROUND_AFTER, true},
        CodexCase{"crlf_read_as_lf", "[a]\r\nx = 1\r\n", true, false, "[a]\nx = 1\n\n@TABLE@", true},
        CodexCase{"header_with_comment", "[mcp_servers.velmora] # mine\ncommand = 'old'\n", true, true,
                  "@TABLE@", true},
        CodexCase{"header_with_spaces", "[ mcp_servers . velmora ]\ncommand = 'old'\n[z]\n", true, true,
                  "[z]\n\n@TABLE@", true},
        CodexCase{"quoted_key", "[mcp_servers.\"velmora\"]\ncommand = 'old'\n", true, true, "@TABLE@", true},
        CodexCase{"literal_quoted_keys", "['mcp_servers'.'velmora']\ncommand = 'old'\n", true, true,
                  "@TABLE@", true},
        CodexCase{"multiline_array_stays_in_the_table",
                  "[mcp_servers.velmora]\nargs = [\n['x'],\n]\n[keep]\n", true, true, "[keep]\n\n@TABLE@",
                  true},
        CodexCase{"sub_table_is_not_ours", "[mcp_servers.velmora.env]\nA = '1'\n", true, false,
                  "[mcp_servers.velmora.env]\nA = '1'\n\n@TABLE@", true},
        CodexCase{"other_servers_in_a_plain_table", "[mcp_servers]\nother = { command = 'x' }\n", true, false,
                  "[mcp_servers]\nother = { command = 'x' }\n\n@TABLE@", true},
        CodexCase{"same_table_writes_nothing", "[a]\nx = 1\n\n@TABLE@", true, true, "[a]\nx = 1\n\n@TABLE@",
                  false},
        CodexCase{"key_of_plain_table_refused", "[mcp_servers]\nvelmora = { command = 'x' }\n", true, true,
                  "[mcp_servers]\nvelmora = { command = 'x' }\n", false, true},
        CodexCase{"dotted_key_refused", "mcp_servers.velmora.command = 'x'\n", true, true,
                  "mcp_servers.velmora.command = 'x'\n", false, true},
        CodexCase{"dotted_key_in_plain_table_refused", "[mcp_servers]\n\"velmora\".command = 'x'\n", false,
                  true, "[mcp_servers]\n\"velmora\".command = 'x'\n", false, true},
        CodexCase{"disconnect_only_table", "@TABLE@", false, true, "\n", true},
        CodexCase{"disconnect_keeps_others", AROUND, false, true,
                  "model = 'o3'\n\n[a]\nx = 1\n\n[b]\ny = 2\n", true},
        CodexCase{"disconnect_absent", "[a]\nx = 1\n", false, false, "[a]\nx = 1\n", false}),
    [](const auto& i) { return std::string(i.param.name); });

class CodexFiles : public test::AgentsEnv {
protected:
    fs::path cfg() const { return home() / ".codex" / "config.toml"; }
};

TEST_F(CodexFiles, ConnectingTwiceLeavesOneTable) {
    write_file(cfg(), "[a]\nx = 1\n");
    connect("codex", "http://127.0.0.1:1/mcp");
    connect("codex", URL);
    // The second call replaces the table of the first, and the rest of the file stays as it was.
    EXPECT_EQ(slurp(cfg()), "[a]\nx = 1\n\n" + table(exe()));
    // The backup follows the latest change: it holds the file with port 1, not the text from
    // before the first connection.
    EXPECT_EQ(slurp(cfg().string() + ".velmora-backup"),
              "[a]\nx = 1\n\n" + table(exe(), "http://127.0.0.1:1/mcp"));
}

TEST_F(CodexFiles, ASingleQuoteIsDroppedAndBackslashesStay) {
    // A TOML literal string has no way to write a single quote inside it, so the quote is dropped:
    // m'c\p becomes mc\p.
    connect("codex", R"(http://127.0.0.1:7777/m'c\p)");
    EXPECT_EQ(slurp(cfg()), table(exe(), R"(http://127.0.0.1:7777/mc\p)"));
}

TEST_F(CodexFiles, ModesAreKeptAndNewFilesAreTheOwnersOnly) {
    connect("codex", URL);
    // A file made by connect starts at 0600. The test then widens it to 0644, so that a rewrite
    // which reset the mode would be noticed.
    EXPECT_EQ(mode_of(cfg()), 0600u);
    ::chmod(cfg().c_str(), 0644);
    disconnect("codex");
    EXPECT_EQ(mode_of(cfg()), 0644u);
    // The backup takes the mode of the file it copies, not the mode for new files.
    EXPECT_EQ(mode_of(cfg().string() + ".velmora-backup"), 0644u);
}

TEST_F(CodexFiles, TextThatIsNotUtf8FailsAndIsNotWritten) {
    // The byte 0xFF cannot occur in valid UTF-8, so both reading the state and connecting must
    // throw.
    write_file(cfg(), "a = '\xFF'\n");
    EXPECT_THROW(_codex_state(), std::runtime_error);
    EXPECT_THROW(connect("codex", URL), std::runtime_error);
    EXPECT_EQ(slurp(cfg()), "a = '\xFF'\n");
    // The failure has to come before the backup step as well as before the write.
    EXPECT_FALSE(fs::exists(cfg().string() + ".velmora-backup"));
}

}  // namespace
}  // namespace velmora::agents
