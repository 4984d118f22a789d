// The prompt assistant's services on a real server's loop: the engine
// client, the stand-in engine, a library in a fresh folder and the HTTP
// client.
#pragma once

#include "workflows/registry/registry.hpp"
#include "comfy/client/client.hpp"
#include "config/settings.hpp"
#include "library/library.hpp"
#include "net/http_client.hpp"
#include "net/server_fixture.hpp"
#include "net/tasks.hpp"
#include "prompt/prompt.hpp"
#include "support/engine_client.hpp"
#include "support/engine_standin/engine_standin.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace velmora::prompt::test {

using namespace std::chrono_literals;
using net::test::Reply;

inline const net::test::Fields JSON_BODY{{"Content-Type", "application/json"}};
inline const std::string FP8 = "qwen3vl_4b_fp8_scaled.safetensors";

// The stand-in with the text nodes and one installed build of the model.
inline standin::Script text_script(const JsonArray& encoders = JsonArray{Json(FP8)},
                                   bool stream_node = false) {
    // The catalogue is built from the model lists, so the encoders must be set before it.
    // Otherwise the nodes would offer the default files.
    standin::Script s = standin::Script::defaults();
    s.models["text_encoders"] = encoders;
    s.catalogue = standin::default_catalogue(s.models);
    s.velmora_nodes = stream_node;
    s.gguf_nodes = true;  // ".gguf" encoders are loaded by the GGUF node pack
    return s;
}

// The services live on the server's loop. The helpers therefore reach them through on_loop, which
// hands the result back to the test's thread.
class PromptTest : public ::testing::Test {
protected:
    // A derived class passes its own script to change what is installed, or its own limits, which
    // deps() then hands on.
    explicit PromptTest(standin::Script script = text_script(), RunLimits run_limits = {})
        : server(router), limits(run_limits) {
        // Each step needs the one before: the engine is started before its url is read, the client
        // takes that url, and the registry takes the client. The client itself is not started, so
        // a test begins offline until it calls go_online().
        on_loop([&]() -> asio::awaitable<void> {
            http = std::make_unique<net::HttpClient>(server.executor());
            engine =
                std::make_unique<standin::EngineStandin>(server.executor(), std::nullopt, std::move(script));
            engine->start();
            comfy = std::make_unique<comfy::ComfyClient>(*http, server.executor(), engine->url(),
                                                         std::nullopt, velmora::testing::quick_reconnect());
            registry = std::make_unique<workflows::WorkflowRegistry>(*comfy, settings);
            lib = std::make_unique<library::Library>(dir.path() / "data");
            co_return;
        }());
    }

    ~PromptTest() override {
        // The client is stopped while the engine is still there. Both stops are awaited on the
        // loop, so the server that runs it has to go last.
        on_loop([&]() -> asio::awaitable<void> {
            co_await comfy->stop();
            co_await engine->stop();
            comfy.reset();
            engine.reset();
        }());
        server.stop();
    }

    PromptDeps deps() {
        // The callbacks and references point into the fixture, so the result must not outlive it.
        // The list of downloads is read at each call, not when deps() runs.
        PromptDeps d{*comfy, [this] { return registry->_installed(); }, [this] { return downloads; }, *lib,
                     *http};
        // The "sites" of these tests listen on 127.0.0.1, which is let
        // through here; every other private address stays refused.
        d.checks.is_forbidden = [](std::string_view ip) {
            return ip != "127.0.0.1" && library::_is_forbidden_ip(ip);
        };
        // The .test names get fixed answers without a network. Other hosts, literal addresses
        // included, go to the real lookup.
        d.checks.resolve = [this](const std::string& host, std::uint16_t port) -> std::vector<std::string> {
            if (host == "site.test") return {"127.0.0.1"};
            // Rebinding: a second lookup would answer an address never checked.
            if (host == "rebind.test")
                return ++rebind_lookups == 1 ? std::vector<std::string>{"127.0.0.1"}
                                             : std::vector<std::string>{"127.0.0.9"};
            // The allowed address comes first, so a check of the first answer alone would let this
            // host through.
            if (host == "mixed.test") return {"127.0.0.1", "10.0.0.7"};
            // An empty list stands for a host that cannot be resolved.
            if (host == "unknown.test") return {};
            return library::resolve_host(host, port);
        };
        d.limits = limits;
        return d;
    }

    template <class T>
    T on_loop(asio::awaitable<T> a) {
        return server.on_loop(std::move(a));
    }

    // Waits (bounded) until `done` holds on the loop.
    void wait_until(std::function<bool()> done) {
        on_loop([&]() -> asio::awaitable<void> {
            // At most 1000 rounds of 10 ms, so about ten seconds.
            for (int i = 0; i < 1000 && !done(); ++i) co_await net::sleep_for(10ms);
            co_return;
        }());
        // The loop above ends the same way on success and on running out of rounds, so the
        // condition is asked once more. A failure here leaves this helper only, and the calling
        // test goes on.
        ASSERT_TRUE(on_loop([&]() -> asio::awaitable<bool> { co_return done(); }()));
    }

    void go_online() {
        on_loop([&]() -> asio::awaitable<void> {
            comfy->start();
            co_return;
        }());
        wait_until([&] { return comfy->online(); });
    }

    Reply post(const std::string& path, const Json& body) {
        return net::test::fetch(server.port(), "POST", path, JSON_BODY, dumps(body));
    }

    // The graph the stand-in received last, as text.
    std::string last_graph() {
        // Gives an empty text when no graph has arrived yet.
        return on_loop([&]() -> asio::awaitable<std::string> {
            co_return engine->prompts().empty() ? std::string()
                                                : dumps(engine->prompts().back().at("prompt"));
        }());
    }

    void script_texts(JsonArray texts) {
        on_loop([&]() -> asio::awaitable<void> {
            engine->script().texts = std::move(texts);
            co_return;
        }());
    }

    net::test::ServerLogCapture quiet;
    velmora::testing::TempDir dir;
    config::Settings settings;
    // Members are built in this order, so the router must stay above the server, which is given it
    // on construction.
    net::Router router;
    net::test::ServerFixture server;
    RunLimits limits;
    // These are pointers because they are made on the loop, in the constructor's body, once the
    // server exists.
    std::unique_ptr<net::HttpClient> http;
    std::unique_ptr<standin::EngineStandin> engine;
    std::unique_ptr<comfy::ComfyClient> comfy;
    std::unique_ptr<workflows::WorkflowRegistry> registry;
    std::unique_ptr<library::Library> lib;
    JsonArray downloads;
    // Raised by the lookup callback and read by the test's own thread.
    std::atomic<int> rebind_lookups = 0;
};

}  // namespace velmora::prompt::test
