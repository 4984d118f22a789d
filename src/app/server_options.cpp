/*
 * Turns an argument list into a ServerArgs, or throws a CommandLineExit with the finished text and
 * exit code. The parser writes straight into the record it was built on, so that record must
 * outlive it. Parsing and the help text share one parser, so they agree on the options.
 */
#include "app/server_options.hpp"

#include <CLI/CLI.hpp>

#include <memory>

namespace velmora::app {
namespace {

constexpr const char* USAGE = "usage: velmora [-h] [--host HOST] [--port PORT] [--open] [--server-mode]\n";

// The usage line comes first, then the reason, under exit code 2.
CommandLineExit refusal(const std::string& reason) {
    return CommandLineExit(2, std::string(USAGE) + "velmora: error: " + reason + "\n");
}

// The server's parser, writing what it reads into `args`.
std::unique_ptr<CLI::App> server_parser(ServerArgs& args) {
    auto cli = std::make_unique<CLI::App>("Velmora Studio server", "velmora");
    // Unknown arguments are collected and not thrown on, so parse_server_args can refuse them
    // together in its own words.
    cli->allow_extras();
    cli->add_option("--host", args.host,
                    "address the HTTP server listens on (default 0.0.0.0: every interface; devices on the "
                    "network must pair)")
        ->type_name("HOST")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // A port given here fits the 16 bits that server_main casts it to; 0 leaves the choice to the
    // system. When repeated, the last one counts: --port 8000 --port 9000 gives 9000.
    cli->add_option("--port", args.port, "port the HTTP server listens on (default 7777)")
        ->type_name("PORT")
        ->check(CLI::Range(0, 65535))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    cli->add_flag("--open", args.open, "open the UI in the built-in Velmora browser");
    cli->add_flag("--server-mode", args.server_mode,
                  "turn server mode on, as the launcher's switch does, and keep it in settings.json: "
                  "browsers on this PC then open the UI too, not only the studio window");
    cli->footer(
        "The defaults come from settings.json in the data folder, and these environment variables override "
        "them:\n"
        "  VELMORA_HOST, VELMORA_PORT   address and port\n"
        "  VELMORA_DATA_DIR             the data folder (settings, library, projects)\n"
        "  VELMORA_COMFY_URL            the engine's address (default http://127.0.0.1:8188)\n"
        "  VELMORA_COMFY_MANAGED=0      use the engine at that address instead of installing one\n"
        "The API is described at /docs and its event channel at /asyncapi.");
    return cli;
}

}  // namespace

ServerArgs parse_server_args(const std::vector<std::string>& argv, const std::string& default_host,
                             int default_port) {
    // The stored values go in before parsing, and an option that is not given leaves its field
    // alone.
    ServerArgs args{default_host, default_port};
    const auto cli = server_parser(args);

    // The first entry stands for the program name, which the parser skips. The pointers refer to
    // the strings in `argv`, which must stay unchanged until parsing is done.
    std::vector<const char*> raw{"velmora"};
    for (const auto& a : argv) raw.push_back(a.c_str());
    try {
        cli->parse(static_cast<int>(raw.size()), raw.data());
    } catch (const CLI::CallForHelp&) {
        // CallForHelp is itself a ParseError, so it must be caught first; otherwise --help would
        // end with code 2.
        throw CommandLineExit(0, cli->help());
    } catch (const CLI::ParseError& e) {
        throw refusal(e.what());
    }
    if (const auto extras = cli->remaining(); !extras.empty()) {
        std::string joined;
        // The arguments --foo x become "unrecognized arguments: --foo x".
        for (const auto& x : extras) joined += (joined.empty() ? "" : " ") + x;
        throw refusal("unrecognized arguments: " + joined);
    }
    return args;
}

std::string server_help() {
    ServerArgs unused;
    return server_parser(unused)->help();
}

}  // namespace velmora::app
