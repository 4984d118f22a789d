// -h and --help in every process mode of the executable: each mode's help
// lists that mode's own options and ends with exit code 0, whatever else
// stands on the command line.
#include "studio_process.hpp"

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

using test::StudioProcess;
using velmora::testing::TempDir;

// Runs the built executable once per case with a help option on its command line and checks the
// exit code and the printed text. Each row starts one process in a temporary home of its own; the
// row's `shown` texts must occur in the output and its `not_shown` texts must not, which is how
// one mode's help is told from another's.
struct HelpCase {
    std::string_view name;
    std::vector<std::string> args;
    // The views own no text, so the entries have to be string literals or something else that
    // outlives the tests.
    std::vector<std::string_view> shown, not_shown;
};

class ModeHelp : public ::testing::TestWithParam<HelpCase> {};

TEST_P(ModeHelp, ListsTheModesOwnOptions) {
    const auto& c = GetParam();
    TempDir home;
    StudioProcess p(home, {c.args, {}});
    EXPECT_EQ(p.wait(), 0) << p.output();
    const std::string out = p.output();
    for (const auto text : c.shown) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    for (const auto text : c.not_shown) EXPECT_EQ(out.find(text), std::string::npos) << text << "\n" << out;
}

const std::vector<std::string_view> LAUNCHER_ONLY = {"--smoke-test", "--studio-browser"};

// Where options compete, the row fixes the outcome: `--studio-browser --server -h` has to print
// the server's `--host HOST` and no `--url`, and `--foo -h` has to print the launcher's help
// without "unrecognized". The lambda's names become part of the test names, so googletest needs
// them unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    App, ModeHelp,
    ::testing::Values(
        HelpCase{"launcher",
                 {"--help"},
                 {"Velmora Studio Desktop Launcher", "--server", "run the built-in studio window",
                  "--mcp-stdio [URL]", "--open", "--smoke-test", "--server --help"},
                 {"WebView2", "--host", "--url"}},
        HelpCase{"launcher_short_after_rest", {"--foo", "-h"}, {"--smoke-test"}, {"unrecognized", "--host"}},
        HelpCase{"server",
                 {"--server", "--help"},
                 {"Velmora Studio server", "--host HOST", "--port PORT", "--open", "default 0.0.0.0",
                  "default 7777", "VELMORA_PORT", "VELMORA_DATA_DIR", "VELMORA_COMFY_URL"},
                 LAUNCHER_ONLY},
        HelpCase{
            "server_after_its_options", {"--server", "--port", "8000", "-h"}, {"--host HOST"}, LAUNCHER_ONLY},
        HelpCase{"server_wins_over_studio_window",
                 {"--studio-browser", "--server", "-h"},
                 {"--host HOST"},
                 {"--url"}},
        HelpCase{"studio_window",
                 {"--studio-browser", "--help"},
                 {"velmora.studio_browser", "--url", "7777", "VELMORA_PORT", "VELMORA_DATA_DIR"},
                 {"--host", "--smoke-test"}},
        HelpCase{"bridge",
                 {"--mcp-stdio", "--help"},
                 {"MCP stdio bridge", "URL", "http://127.0.0.1:7777/mcp"},
                 {"--host", "--url", "--smoke-test"}},
        HelpCase{"bridge_with_address",
                 {"--mcp-stdio", "http://127.0.0.1:1/mcp", "-h"},
                 {"MCP stdio bridge"},
                 {"--smoke-test"}}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora::app
