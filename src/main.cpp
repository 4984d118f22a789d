// Process entry: chooses the process mode from the command line. The server
// mode (--server) gets every argument this parser does not know, with
// "--open" put first when it was given here; without a mode switch the
// launcher runs. -h and --help print the help of the mode chosen.
#include "app/server_main.hpp"
#include "app/server_options.hpp"
#include "config/settings.hpp"
#include "launcher/launcher_main.hpp"
#include "launcher/process_helpers.hpp"
#include "mcp_stdio/mcp_stdio.hpp"
#include "studio_browser/studio_main.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace {

bool is_bridge_switch(const std::string& a) {
    return a == "--mcp-stdio" || a.rfind("--mcp-stdio=", 0) == 0;
}

// Rest arguments that a mode does not take: refused with exit code 2.
int refuse(const std::vector<std::string>& rest) {
    std::string text = "usage: velmora.launcher [-h] [--server] [--studio-browser] [--mcp-stdio [MCP_STDIO]] [--open] "
                       "[--smoke-test]\nvelmora.launcher: error: unrecognized arguments:";
    for (const auto& a : rest) text += " " + a;
    std::fprintf(stderr, "%s\n", text.c_str());
    return 2;
}

// The bridge mode's help: its one option is the endpoint's address.
std::string bridge_help() {
    CLI::App cli(
        "Velmora Studio MCP stdio bridge: each JSON-RPC message line on standard input goes to the MCP "
        "endpoint as one POST, and each answer comes back as one line on standard output.",
        "velmora.launcher --mcp-stdio");
    std::string url;
    cli.add_option("URL", url,
                   "the MCP endpoint (default " + std::string(velmora::mcp_stdio::DEFAULT_URL) + ")")
        ->type_name("");
    return cli.help();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velmora;
    const std::vector<std::string> args(argv + 1, argv + argc);

    // Without a console the streams are missing: point them at the launcher
    // log first, so every later line lands there. The bridge mode speaks on
    // standard output and keeps it as it is.
    std::optional<config::Settings> loaded;
    if (std::none_of(args.begin(), args.end(), is_bridge_switch) && !launcher::std_streams_present()) {
        try {
            loaded = config::load_settings();
            launcher::_setup_launcher_stdio(loaded->data_dir());
        } catch (const std::exception&) {
            // The chosen mode loads the settings again and reports the error.
        }
    }

    CLI::App cli("Velmora Studio Desktop Launcher", "velmora.launcher");
    cli.allow_extras();
    bool server = false, studio_browser = false, open = false, smoke_test = false;
    std::optional<std::string> mcp_address;
    cli.add_flag("--server", server, "run backend server mode");
    cli.add_flag("--studio-browser", studio_browser, "run the built-in studio window");
    cli.add_option("--mcp-stdio", mcp_address, "run MCP stdio bridge")->expected(0, 1)->type_name("[URL]");
    cli.add_flag("--open", open, "open the built-in studio window once ready");
    cli.add_flag("--smoke-test", smoke_test, "start backend, verify /api/launcher/state, and exit");
    cli.footer(
        "Each mode lists its own options: --server --help, --studio-browser --help, --mcp-stdio --help.");
    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // The parser has read the mode switches by now: the help is the
        // chosen mode's, in the order the modes are chosen below.
        const std::string help = server                         ? app::server_help()
                                 : studio_browser               ? studio_browser::help()
                                 : cli.count("--mcp-stdio") > 0 ? bridge_help()
                                                                : cli.help();
        std::fputs(help.c_str(), stdout);
        return 0;
    } catch (const CLI::ParseError& e) {
        cli.exit(e);
        return 2;
    }

    if (server) {
        std::vector<std::string> rest = cli.remaining();
        if (open) rest.insert(rest.begin(), "--open");
        return app::server_main(rest);
    }
    if (studio_browser) {
        try {
            return studio_browser::main(cli.remaining());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    if (cli.count("--mcp-stdio") > 0) {
        if (const auto rest = cli.remaining(); !rest.empty()) return refuse(rest);
        mcp_stdio::main(mcp_address.value_or(std::string(mcp_stdio::DEFAULT_URL)));
        return 0;
    }
    if (const auto rest = cli.remaining(); !rest.empty()) return refuse(rest);
    config::Settings settings;
    try {
        settings = loaded ? *loaded : config::load_settings();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return launcher::launcher_main(std::move(settings), open, smoke_test);
}
