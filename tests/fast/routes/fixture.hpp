// Fast mode behind a real server on a loopback port, against the stand-in
// engine, with a real library and job manager in a temporary folder. The
// services live on the server's loop; the test thread sends requests.
#pragma once

#include "comfy/client/client.hpp"
#include "core/log.hpp"
#include "fast/fast_ai.hpp"
#include "fast/routes/routes.hpp"
#include "jobs/job_manager.hpp"
#include "library/library.hpp"
#include "net/http_client.hpp"
#include "net/server_fixture.hpp"
#include "net/tasks.hpp"
#include "support/engine_client.hpp"
#include "support/engine_standin/engine_standin.hpp"
#include "support/route_contract.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace velmora::fast::test {

using namespace std::chrono_literals;
using net::test::Reply;

// The default stand-in with the "hyper" preset's files, TAESD, an 8 GiB card
// and model folders in `models_dir`.
inline standin::Script fast_script(const std::filesystem::path& models_dir) {
    standin::Script s = standin::Script::defaults();
    // Together with the default checkpoint these files make the "hyper" preset complete, so
    // installing it has nothing to fetch.
    s.models["loras"] = JsonArray{"detail_tweaker.safetensors", "Hyper-SD15-2steps-lora.safetensors"};
    s.models["vae_approx"] = JsonArray{"taesd_decoder.safetensors", "taesd_encoder.safetensors"};
    // The catalogue is derived from s.models and must be rebuilt after the lists above have
    // changed, or it would still describe the defaults.
    s.catalogue = standin::default_catalogue(s.models);
    // 8 * 1024^3 bytes, which tier_for places in the "10–12 GB" tier.
    s.devices[0].as_object()["vram_total"] = 8589934592;
    JsonObject folders;
    // Each kind maps to a pair of lists: the folders to search, then the accepted extensions.
    for (const char* kind : {"checkpoints", "loras", "vae_approx"})
        folders[kind] = JsonArray{JsonArray{(models_dir / kind).string()}, JsonArray{".safetensors"}};
    s.folder_paths = folders;
    return s;
}

// Builds one part of a multipart body; without a filename it is a plain field. Nothing is escaped,
// so names must not contain quotes and the content must not contain the boundary. The line break
// after the content belongs to the following delimiter, not to the data.
inline std::string form_part(const std::string& name, const std::optional<std::string>& filename,
                             std::string_view content) {
    std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"";
    if (filename) body += "; filename=\"" + *filename + "\"";
    body += "\r\nContent-Type: application/octet-stream\r\n\r\n";
    body += content;
    body += "\r\n";
    return body;
}

// Must follow the last form_part, as the two trailing dashes end the whole body.
inline std::string form_end() {
    return "--XyZ--\r\n";
}

// The boundary is declared without the two dashes that precede it in the body, and has to match
// form_part and form_end.
inline const net::test::Fields MULTIPART{{"Content-Type", "multipart/form-data; boundary=XyZ"}};
inline const net::test::Fields JSON_BODY{{"Content-Type", "application/json"}};

// Objects that work on the loop are created, used and destroyed there through on_loop() or read(),
// while the test thread only waits. The event list is the one piece of state that both threads
// touch directly, and a mutex guards it.
class FastTest : public ::testing::Test {
protected:
    explicit FastTest(bool start_engine = true) : server(router) {
        set_stderr_logging(false);
        std::filesystem::create_directories(dir.path() / "models" / "checkpoints");
        // The coroutine reads the captures of a temporary lambda. That holds because on_loop
        // returns only when the coroutine has ended, before the temporary is destroyed.
        on_loop([&]() -> asio::awaitable<void> {
            const auto ex = server.executor();
            http = std::make_unique<net::HttpClient>(ex);
            engine = std::make_unique<standin::EngineStandin>(ex, std::nullopt,
                                                              fast_script(dir.path() / "models"));
            engine->start();
            // The client takes its address from the engine, so the engine is created and started
            // first.
            client = std::make_unique<comfy::ComfyClient>(*http, ex, engine->url(), std::nullopt,
                                                          velmora::testing::quick_reconnect());
            library = std::make_unique<library::Library>(dir.path() / "data");
            jobs = std::make_unique<jobs::JobManager>(*client, record(), *library);
            fast = std::make_unique<FastAI>(*client, *http, ex, record(), dir.path() / "data" / "fast.json");
            if (start_engine) client->start();
            co_return;
        }());
        // The routes keep working with these very objects, so they are registered once the
        // services exist.
        register_fast_routes(router, FastRoutesDeps{*fast, *client, *jobs, *library, record()});
        velmora::testing::fail_undeclared_refusals(router);
        // The statistics are read just after the socket comes up.
        if (start_engine)
            wait_for([&] { return client->online() && client->system().as_object().contains("devices"); });
    }

    ~FastTest() override {
        // The first pass ends the activity: a running download is cancelled and joined, since it
        // uses fast and http, then the client stops before the engine it talks to. Only afterwards
        // may the objects be destroyed.
        on_loop([&]() -> asio::awaitable<void> {
            engine->release_execution();
            if (fast->_dl_task.valid()) {
                fast->_dl_task.cancel();
                try {
                    // Joining a cancelled task can throw; at this point its outcome no longer
                    // matters.
                    co_await fast->_dl_task.join();
                } catch (const std::exception&) {
                }
            }
            co_await client->stop();
            co_await engine->stop();
        }());
        server.stop();
        // The objects are released in reverse order of use: fast and jobs refer to the client, and
        // the client to http. The library goes later with the remaining members, after the job
        // manager that was given a reference to it.
        on_loop([&]() -> asio::awaitable<void> {
            fast.reset();
            jobs.reset();
            client.reset();
            engine.reset();
            http.reset();
            co_return;
        }());
        set_stderr_logging(true);
    }

    // The callback captures the fixture and is called from the loop, so it takes the lock before
    // it appends.
    std::function<void(Json)> record() {
        return [this](Json e) {
            std::lock_guard hold(events_mutex);
            events_.push_back(std::move(e));
        };
    }
    std::vector<Json> events() {
        // A copy is returned under the lock, so the caller can walk through it while new events
        // arrive.
        std::lock_guard hold(events_mutex);
        return events_;
    }

    template <class T>
    T on_loop(asio::awaitable<T> a) {
        return server.on_loop(std::move(a));
    }
    // Reads loop state on the loop.
    template <class F>
    auto read(F f) {
        // Capturing f by reference is enough because the call blocks until the result is there.
        // The function must return a value made on the loop, not a pointer into state that may
        // change afterwards.
        return on_loop([&]() -> asio::awaitable<decltype(f())> { co_return f(); }());
    }
    // Polls `done` on the loop until it holds; the limit only guards a hang.
    void wait_for(std::function<bool()> done) {
        // 6000 rounds of 5 ms allow at least 30 seconds.
        for (int i = 0; i < 6000; ++i) {
            if (read(done)) return;
            std::this_thread::sleep_for(5ms);
        }
        // FAIL leaves only this function; the calling test goes on with the failure recorded.
        FAIL() << "the awaited state did not come";
    }

    Reply call(std::string method, std::string target, net::test::Fields headers = {},
               std::string body = {}) {
        // Blocks the calling thread until the reply is there. Called on the loop it would wait for
        // an answer that the loop could no longer give.
        return net::test::fetch(server.port(), std::move(method), std::move(target), std::move(headers),
                                std::move(body));
    }

    // The order matters: the router precedes the server that takes it, and the log capture and the
    // temporary folder outlive all that is declared below them.
    net::test::ServerLogCapture quiet;
    testing::TempDir dir;
    net::Router router;
    net::test::ServerFixture server;
    std::unique_ptr<net::HttpClient> http;
    std::unique_ptr<standin::EngineStandin> engine;
    std::unique_ptr<comfy::ComfyClient> client;
    std::unique_ptr<library::Library> library;
    std::unique_ptr<jobs::JobManager> jobs;
    std::unique_ptr<FastAI> fast;

private:
    std::mutex events_mutex;
    std::vector<Json> events_;
};

}  // namespace velmora::fast::test
