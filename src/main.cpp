// Process entry: chooses the process mode from the command line. The server
// mode (--server) gets every argument this parser does not know, with
// "--open" put first when it was given here.
#include "launcher/process_helpers.hpp"
#include "app/server_main.hpp"
#include "config/settings.hpp"
#include "mcp_stdio/mcp_stdio.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace {

int not_available(const char* mode) {
    std::fprintf(stderr, "%s is not available in this build\n", mode);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velmora;
    const std::vector<std::string> args(argv + 1, argv + argc);

    // Without a console the streams are missing: point them at the launcher
    // log first, so every later line lands there. The MCP mode speaks on
    // standard output and keeps it as it is.
    if (std::find(args.begin(), args.end(), "--mcp-stdio") == args.end() && !launcher::std_streams_present()) {
        try {
            launcher::_setup_launcher_stdio(config::load_settings().data_dir());
        } catch (const std::exception&) {
            // The server mode loads the settings again and reports the error.
        }
    }

    CLI::App cli("Velmora Studio", "VelmoraStudio");
    cli.set_help_flag();
    cli.allow_extras();
    bool server = false, studio_browser = false, open = false, smoke_test = false;
    std::optional<std::string> mcp_address;
    cli.add_flag("--server", server);
    cli.add_flag("--studio-browser", studio_browser);
    cli.add_option("--mcp-stdio", mcp_address)->expected(0, 1);
    cli.add_flag("--open", open);
    cli.add_flag("--smoke-test", smoke_test);
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }

    if (server) {
        std::vector<std::string> rest = cli.remaining();
        if (open) rest.insert(rest.begin(), "--open");
        return app::server_main(rest);
    }
    if (studio_browser) return not_available("--studio-browser");
    if (cli.count("--mcp-stdio") > 0) {
        // The bridge takes no other argument.
        if (const auto rest = cli.remaining(); !rest.empty()) {
            std::string text = "unrecognized arguments:";
            for (const auto& a : rest) text += " " + a;
            std::fprintf(stderr, "%s\n", text.c_str());
            return 2;
        }
        mcp_stdio::main(mcp_address.value_or(std::string(mcp_stdio::DEFAULT_URL)));
        return 0;
    }
    return not_available("The launcher");
}
