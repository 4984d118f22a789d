#include "app/server_main.hpp"

#include "core/errors.hpp"

#include "app/app.hpp"
#include "app/leftovers.hpp"
#include "app/server_options.hpp"
#include "config/listen_address.hpp"
#include "config/settings.hpp"
#include "core/log.hpp"
#include "launcher/process_helpers.hpp"
#include "launcher/routes/routes.hpp"
#include "net/loop.hpp"
#include "net/server.hpp"
#include "net/server_log.hpp"
#include "net/task.hpp"
#include "pairing/pairing.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <thread>

namespace velmora::app {
namespace {

// Opens one studio window shortly after start, while start-up still runs.
// The thread never keeps the process alive; its result is not looked at.
void open_studio_later(std::string address) {
    std::thread([address = std::move(address)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        launcher::_launch_studio_browser(address);
    }).detach();
}

// A remote client whose request carries the pairing cookie keeps its
// connections like a client on this PC; others get the server's short
// limits until they pair.
net::ServerOptions server_options(const State& state) {
    net::ServerOptions opts;
    opts.trusted = [&state](const net::Request& req) {
        const auto& host = req.client_host();
        const auto cookie = req.cookie(pairing::COOKIE);
        return state.pairing &&
               state.pairing->allowed(host ? std::optional<std::string_view>(*host) : std::nullopt,
                                      cookie ? std::optional<std::string_view>(*cookie) : std::nullopt);
    };
    return opts;
}

asio::awaitable<void> wait_for_stop() {
    co_await net::wait_for_stop_signal();
}

// Start-up, listening, serving until a stop signal, then the orderly stop
// and shutdown. Sets `code` to 3 when start-up or listening fails (storing
// the server mode that --server-mode asks for is part of start-up).
asio::awaitable<void> serve(State& state, net::Server& server, net::Router& router, const ServerArgs& args,
                            const ServerHooks& hooks, int& code) {
    // Watching for the signals from the start lets a stop asked for during
    // start-up end the server in order once start-up is done.
    auto stop = net::Task::spawn(co_await asio::this_coro::executor, wait_for_stop(), "stop-signal");

    std::exception_ptr failure;
    bool started = false;
    state.listen = {args.host, args.port};
    try {
        // Before listen(): no upload of this process is under way.
        co_await remove_upload_leftovers(server);
        co_await hooks.startup(state);
        started = true;
        if (args.server_mode) co_await launcher::set_server_mode(*state.settings, *state.telemetry, true);
        // The table is built once the services exist, so route groups can
        // hold direct references to them; nothing is served before listen().
        build_app(router, state);
        server.listen(args.host, static_cast<std::uint16_t>(args.port));
        // Port 0 leaves the choice to the system.
        state.listen.port = server.port();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        net::server_log(LogLevel::ERROR, "Application startup failed: " + describe_error(failure));
        code = 3;
        // A completed start-up has services running (the engine client's
        // socket task): they are stopped in order, as after serving.
        if (started) {
            try {
                co_await hooks.shutdown(state);
            } catch (...) {
            }
        }
        co_return;
    }

    co_await stop.join();
    co_await server.stop();
    try {
        co_await hooks.shutdown(state);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) net::server_log(LogLevel::ERROR, "Application shutdown failed: " + describe_error(failure));
}

int run_server(net::Router& router, const ServerArgs& args, const ServerHooks& hooks) {
    int code = 0;
    // The services outlive the loop, whose pending coroutines may still
    // refer to them while they are destroyed.
    State state;
    {
        net::EventLoop loop;
        net::Server server(loop.executor(), router, server_options(state));
        asio::co_spawn(loop.executor(), serve(state, server, router, args, hooks, code),
                       [&](std::exception_ptr e) {
                           if (e) {
                               net::server_log(LogLevel::ERROR, "Server failed: " + describe_error(e));
                               if (code == 0) code = 3;
                           }
                           loop.stop();
                       });
        loop.run();
    }
    return code;
}

}  // namespace

int server_main(const std::vector<std::string>& argv, const ServerHooks& hooks) {
    config::Settings settings;
    try {
        settings = config::load_settings();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    launcher::_setup_launcher_stdio(settings.data_dir());

    ServerArgs args;
    try {
        args = parse_server_args(argv, settings.host, settings.port);
    } catch (const CommandLineExit& e) {
        std::fputs(e.text().c_str(), e.code() == 0 ? stdout : stderr);
        return e.code();
    }

    set_log_level(LogLevel::INFO);
    net::raise_descriptor_limit();
    if (args.open) open_studio_later(config::ListenAddress{args.host, args.port}.local_url());

    net::add_server_log_filter(net::QuietSockets::filter);
    net::Router router;
    return run_server(router, args, hooks);
}

}  // namespace velmora::app
