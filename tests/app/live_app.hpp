// The whole application in this process, as the server runs it: start-up
// builds every service on a temporary data folder against the stand-in
// engine, then the route table is built. One request at a time goes through
// the router with its reads recorded.
#pragma once

#include "app/app.hpp"
#include "app/lifespan.hpp"
#include "app/state.hpp"
#include "comfy/client/client.hpp"
#include "config/settings.hpp"
#include "net/loop.hpp"
#include "net/request_reads.hpp"
#include "net/router.hpp"
#include "support/engine_standin/engine_standin.hpp"
#include "support/route_contract.hpp"
#include "support/test_env.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <string>

namespace velmora::app::test {

struct ReadAnswer {
    int status = 0;
    std::string body;
    net::RequestReads reads;
};

class LiveApp {
public:
    LiveApp() : engine(io.get_executor()) {
        engine.start();
        env.set("VELMORA_DATA_DIR", (dir.path() / "data").string());
        env.set("VELMORA_COMFY_URL", engine.url());
        env.set("VELMORA_COMFY_MANAGED", "0");
        // Anything a route would fetch from outside goes to a loopback port
        // where nobody listens.
        env.set("VELMORA_UPDATE_URL", "http://127.0.0.1:9/update");
        for (const char* proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY"})
            env.set(proxy, "http://127.0.0.1:9");
        env.set("NO_PROXY", "127.0.0.1,localhost");
        env.set("no_proxy", "127.0.0.1,localhost");
        net::run_awaitable(io, hooks.startup(state));
        state.listen = {state.settings->host, state.settings->port};
        build_app(router, state);
        velmora::testing::fail_undeclared_refusals(router);
        net::run_awaitable(io, wait_online());
    }
    ~LiveApp() {
        net::run_awaitable(io, hooks.shutdown(state));
        net::run_awaitable(io, engine.stop());
    }

    // One request from a browser tab on this PC.
    ReadAnswer call(const std::string& method, const std::string& target,
                    const std::string& content_type = "", std::string body = "") {
        net::Headers headers{{"Host", "127.0.0.1:7777"}};
        if (!content_type.empty()) headers.push_back({"Content-Type", content_type});
        net::Request req(method, target, std::move(headers), std::string("127.0.0.1"));
        req.set_temp_dir(dir.path());
        if (!body.empty()) req.set_body(std::move(body));
        ReadAnswer a;
        req.set_reads(&a.reads);
        const net::Response res = net::run_awaitable(io, router.handle(req));
        a.status = res.status();
        a.body = res.body();
        return a;
    }

    velmora::testing::TempDir dir;
    velmora::testing::ScopedEnv env;
    boost::asio::io_context io;
    standin::EngineStandin engine;
    ServerHooks hooks = lifespan_hooks();
    State state;
    net::Router router;

private:
    asio::awaitable<void> wait_online() {
        while (!state.comfy->online()) co_await net::sleep_for(std::chrono::milliseconds(5));
    }
};

}  // namespace velmora::app::test
