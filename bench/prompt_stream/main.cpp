// One streamed prompt assist whose run reports N distinct partial texts:
// for each, the time from the stand-in engine's send to the arrival of its
// frame at an HTTP client on loopback. Everything but the client runs on
// one event loop, as in the server.
#include "comfy/client/client.hpp"
#include "core/log.hpp"
#include "library/library.hpp"
#include "net/http_client.hpp"
#include "net/server_fixture.hpp"
#include "net/tasks.hpp"
#include "prompt/routes/routes.hpp"
#include "support/engine_standin/engine_standin.hpp"
#include "support/test_env.hpp"

#include <boost/beast/http/read.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace velmora;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace http = boost::beast::http;

int main(int argc, char** argv) {
    // At least one partial is sent, even when the argument is 0 or not a number.
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    set_stderr_logging(false);
    velmora::testing::TempDir dir;
    net::Router router;
    net::test::ServerFixture server(router);

    // Guards `sent`, which the engine's callback fills on the event loop while the client looks
    // times up on the main thread.
    std::mutex mutex;
    std::map<std::string, Clock::time_point> sent;
    standin::Script script = standin::Script::defaults();
    // The models must be set before the catalogue, which is made from them. The installed map
    // given to the routes below names the same file.
    script.models["text_encoders"] = JsonArray{Json("qwen3vl_4b_fp8_scaled.safetensors")};
    script.catalogue = standin::default_catalogue(script.models);
    script.velmora_nodes = true;
    JsonArray partials;
    // The texts double as keys into `sent`, so they have to differ for each to keep its own send
    // time.
    for (int i = 0; i < n; ++i) partials.emplace_back("partial " + std::to_string(i));
    script.texts = JsonArray{JsonObject{{"partials", partials}, {"text", "done"}}};
    script.on_stream_text = [&](const std::string& text) {
        std::lock_guard hold(mutex);
        sent[text] = Clock::now();
    };

    std::unique_ptr<net::HttpClient> http_client;
    std::unique_ptr<standin::EngineStandin> engine;
    std::unique_ptr<comfy::ComfyClient> comfy;
    std::unique_ptr<library::Library> lib;
    // The objects are created on the loop they will use. The code after this dereferences them, so
    // it relies on on_loop having run the coroutine to its end.
    server.on_loop([&]() -> asio::awaitable<void> {
        http_client = std::make_unique<net::HttpClient>(server.executor());
        engine = std::make_unique<standin::EngineStandin>(server.executor(), std::nullopt, std::move(script));
        engine->start();
        comfy = std::make_unique<comfy::ComfyClient>(*http_client, server.executor(), engine->url());
        lib = std::make_unique<library::Library>(dir.path());
        comfy->start();
        // Waits for the client to come online, at most 500 × 10 ms = 5 s of sleep, and then goes
        // on either way.
        for (int i = 0; i < 500 && !comfy->online(); ++i) co_await net::sleep_for(10ms);
    }());
    prompt::register_prompt_routes(
        router, prompt::PromptDeps{*comfy,
                                   []() -> asio::awaitable<catalog::InstalledMap> {
                                       catalog::InstalledMap m;
                                       m["text_encoders"].insert("qwen3vl_4b_fp8_scaled.safetensors");
                                       co_return m;
                                   },
                                   [] { return JsonArray{}; }, *lib, *http_client});

    // The client reads the stream chunk by chunk and times every frame.
    std::vector<double> delays;
    std::size_t frames = 0;
    {
        net::test::Client client(server.port());
        client.send("POST", "/api/prompt/assist/stream", {{"Content-Type", "application/json"}},
                    R"({"text": "a fox", "mode": "translate"})");
        http::response_parser<http::string_body> parser;
        // Lifts Beast's default limit on the body size, so a large N does not end the read with an
        // error.
        parser.body_limit(boost::none);
        std::string pending;
        auto on_chunk = [&](std::uint64_t, std::string_view body,
                            boost::system::error_code& ec) -> std::size_t {
            // Taken once per call, before parsing and before waiting for the lock. Frames that
            // arrive in the same piece therefore share one arrival time.
            const auto now = Clock::now();
            pending.append(body);
            // A piece may end in the middle of a frame, so the rest stays in `pending` until its
            // blank line arrives. The erase sits in the loop header so that `continue` also drops
            // the finished frame.
            for (std::size_t end; (end = pending.find("\n\n")) != std::string::npos;
                 pending.erase(0, end + 2)) {
                ++frames;
                // Skips the six characters of "data: " and stops before the blank line. For data:
                // {"text":"a"} the blank line is found at 18, so 12 characters are parsed.
                const Json payload = parse(std::string_view(pending).substr(6, end - 6));
                const Json* text = payload.as_object().if_contains("text");
                // The closing frame and frames without text count in `frames` but give no delay.
                if (!text || payload.as_object().contains("done")) continue;
                std::lock_guard hold(mutex);
                const auto at = sent.find(std::string(text->as_string()));
                if (at != sent.end())
                    delays.push_back(std::chrono::duration<double, std::milli>(now - at->second).count());
            }
            ec = {};
            // Reporting the whole piece as consumed keeps the parser from presenting part of it
            // again.
            return body.size();
        };
        // The parser keeps a reference to the callback, so it must be a named object that outlives
        // the read.
        parser.on_chunk_body(on_chunk);
        // Blocks until the response ends and calls on_chunk from within, on this thread, so
        // `delays` needs no lock.
        http::read(client.socket(), client.buffer(), parser);
    }
    // Both are stopped and destroyed on their own loop, which therefore has to run until this is
    // done; server.stop() comes after.
    server.on_loop([&]() -> asio::awaitable<void> {
        co_await comfy->stop();
        co_await engine->stop();
        comfy.reset();
        engine.reset();
    }());
    server.stop();
    std::sort(delays.begin(), delays.end());
    if (delays.empty()) {
        std::printf("no partial frames arrived (%zu frames)\n", frames);
        return 1;
    }
    std::printf("%zu partial frames of %d sent, %zu frames in all\n", delays.size(), n, frames);
    // Indexes into the sorted delays: 1,000 of them give [500] and [900], and a single one gives
    // [0] for both.
    std::printf("send -> frame delay: median %.3f ms, p90 %.3f ms, max %.3f ms\n", delays[delays.size() / 2],
                delays[delays.size() * 9 / 10], delays.back());
    return 0;
}
