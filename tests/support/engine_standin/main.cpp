// engine_standin [--host 127.0.0.1] [--port 8188] [--token T] [--scenario FILE]
// Serves the stand-in engine until SIGINT or SIGTERM, for the demo and for
// black-box checks.
#include "support/engine_standin/engine_standin.hpp"
#include "support/engine_standin/scenario.hpp"

#include "net/loop.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <charconv>
#include <iostream>
#include <string_view>

namespace {

using namespace velmora;

// Returns the exit status for bad arguments, so main can return the call itself; the help branch
// drops it and returns 0.
int usage(std::string_view problem) {
    std::cerr << "engine_standin: " << problem << "\n"
              << "usage: engine_standin [--host HOST] [--port PORT] [--token TOKEN] [--scenario FILE]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    std::uint16_t port = 8188;
    std::optional<std::string> token;
    std::optional<std::string> scenario;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            usage("the stand-in image engine");
            return 0;
        }
        // Every option but help takes a value, so this test comes before the name is looked at: an
        // unknown option in last place is reported as lacking its value.
        if (i + 1 >= argc) return usage("missing value after " + std::string(arg));
        const std::string value = argv[++i];
        if (arg == "--host") {
            host = value;
        } else if (arg == "--port") {
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            // Parsing stops at the first character that is no digit, so the end must be compared
            // too: "80x" fails there, while 70000 fails through ec because it does not fit 16
            // bits.
            if (ec != std::errc() || end != value.data() + value.size())
                return usage("invalid port " + value);
        } else if (arg == "--token") {
            token = value;
        } else if (arg == "--scenario") {
            scenario = value;
        } else {
            return usage("unknown option " + std::string(arg));
        }
    }

    try {
        const standin::Script script =
            scenario ? standin::load_scenario_file(*scenario) : standin::Script::defaults();
        net::EventLoop loop;
        standin::EngineStandin engine(loop.executor(), token, script);
        engine.start(port, host);
        // Printed only once start has returned, and flushed by endl so that a process reading the
        // output through a pipe sees it at once.
        std::cout << "engine_standin listening on " << engine.url() << std::endl;
        asio::co_spawn(
            loop.executor(),
            [&]() -> asio::awaitable<void> {
                co_await net::wait_for_stop_signal();
                // The engine's stop is awaited while the loop still runs; stopping the loop first
                // would leave this coroutine suspended.
                co_await engine.stop();
                loop.stop();
            },
            asio::detached);
        loop.run();
    } catch (const std::exception& e) {
        std::cerr << "engine_standin: " << e.what() << "\n";
        return 3;
    }
    return 0;
}
