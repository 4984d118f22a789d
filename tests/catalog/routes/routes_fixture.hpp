// The catalog's routes behind a real server on a loopback port, with a real
// engine client talking to an in-process stand-in engine that each test
// scripts (devices, loader nodes with chosen files, folder map, embeddings).
// Everything runs on the server's loop; the test thread only sends requests.
#pragma once

#include "app/comfy_error_handler.hpp"
#include "app/registry_index_view.hpp"
#include "app/route_deps.hpp"
#include "app/state.hpp"
#include "catalog/routes/routes.hpp"
#include "comfy/client/client.hpp"
#include "config/settings.hpp"
#include "downloads/downloads.hpp"
#include "model_index/model_index.hpp"
#include "net/http_client.hpp"
#include "net/server_fixture.hpp"
#include "net/tasks.hpp"
#include "support/engine_standin/engine_standin.hpp"
#include "support/route_contract.hpp"
#include "support/test_env.hpp"
#include "workflows/registry/registry.hpp"

#include <gtest/gtest.h>
#include <boost/asio/this_coro.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::catalog::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline constexpr std::int64_t GIB = std::int64_t(1) << 30;

// A loader node whose `input` offers `files` as its choices.
inline Json loader(const std::string& input, const std::vector<std::string>& files) {
    JsonArray choices;
    for (const auto& f : files) choices.emplace_back(f);
    JsonObject required;
    required[input] = JsonArray{choices, JsonObject{}};
    return JsonObject{{"input", JsonObject{{"required", required}}}};
}

// Writes `bytes` bytes into `path` (folders made as needed).
inline void write_bytes(const fs::path& path, std::size_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

class CatalogRoutesTest : public ::testing::Test {
public:
    ~CatalogRoutesTest() override { server_.on_loop(teardown()); }

    // The engine's script before the client connects: an RTX 3060 with
    // 12 GiB and 32 GiB of RAM, no loader choices, no folders.
    standin::Script& script() { return engine_->script(); }

    void set_loaders(const std::vector<std::string>& unets, const std::vector<std::string>& clips,
                     const std::vector<std::string>& vaes, const std::vector<std::string>& loras,
                     const std::vector<std::string>& ckpts) {
        JsonObject& c = script().catalogue;
        c["UNETLoader"] = loader("unet_name", unets);
        c["CLIPLoader"] = loader("clip_name", clips);
        c["VAELoader"] = loader("vae_name", vaes);
        c["LoraLoaderModelOnly"] = loader("lora_name", loras);
        c["CheckpointLoaderSimple"] = loader("ckpt_name", ckpts);
    }

    // The engine folder map: each folder to its directories under dir/models.
    void set_folders(const std::vector<std::pair<std::string, std::vector<std::string>>>& folders) {
        JsonObject map;
        for (const auto& [folder, dirs] : folders) {
            JsonArray list;
            for (const auto& d : dirs) list.emplace_back((dir.path() / d).string());
            map[folder] = JsonArray{list, JsonArray{".safetensors"}};
        }
        script().folder_paths = std::move(map);
    }

    // Starts the client and waits until it is online.
    void connect() {
        // Online, and the engine's system record read.
        server_.on_loop([this]() -> asio::awaitable<void> {
            const auto before = state.comfy->system_revision();
            state.comfy->start();
            for (int i = 0; i < 3000 && state.comfy->system_revision() == before; ++i)
                co_await net::sleep_for(2ms);
        }());
        ASSERT_TRUE(state.comfy->online());
    }

    // Drops the engine's sockets and waits for the reconnection.
    void reconnect() {
        server_.on_loop([this]() -> asio::awaitable<void> {
            const auto before = state.comfy->system_revision();
            co_await engine_->drop_sockets();
            for (int i = 0; i < 3000 && (state.comfy->system_revision() == before || !state.comfy->online());
                 ++i)
                co_await net::sleep_for(2ms);
        }());
        ASSERT_TRUE(state.comfy->online());
    }

    // Runs `f` on the loop and returns a copy of its result.
    template <class F>
    auto on_loop(F f) {
        using R = std::decay_t<decltype(f())>;
        return server_.on_loop([&]() -> asio::awaitable<R> { co_return f(); }());
    }

    net::test::Reply call(std::string method, std::string target, std::string body = {}) {
        net::test::Fields headers;
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        return net::test::fetch(server_.port(), std::move(method), std::move(target), std::move(headers),
                                std::move(body));
    }
    // The JSON answer of a request that must succeed.
    Json ok(std::string method, std::string target, std::string body = {}) {
        const auto r = call(method, target, std::move(body));
        EXPECT_EQ(r.status, 200) << method << " " << target << ": " << r.body;
        return r.status == 200 ? parse(r.body) : Json();
    }
    Json catalog() { return ok("GET", "/api/catalog"); }

    // The preset entry of `id` in a catalog answer.
    static const JsonObject& preset(const Json& cat, std::string_view id) {
        for (const Json& p : cat.at("presets").as_array())
            if (p.at("id") == Json(id)) return p.as_object();
        throw std::runtime_error("no preset " + std::string(id));
    }

    std::vector<Json> events() {
        std::lock_guard lock(events_mutex_);
        return events_;
    }

    std::size_t engine_calls(std::string_view path) {
        return on_loop([&] { return engine_->count_calls("GET", path); });
    }

    net::test::ServerLogCapture quiet_;
    velmora::testing::TempDir dir;
    velmora::testing::ScopedEnv env_;
    app::State state;

private:
    CatalogRoutesDeps start() {
        env_.set("VELMORA_DATA_DIR", (dir.path() / "data").string());
        fs::create_directories(dir.path() / "data");
        server_.on_loop(setup());
        return app::catalog_routes_deps(state);
    }

    // The services, made on the server's loop, then the routes on them.

    asio::awaitable<void> setup() {
        const auto ex = co_await asio::this_coro::executor;
        standin::Script s = standin::Script::defaults();
        s.devices = JsonArray{JsonObject{{"name", "cuda:0 NVIDIA GeForce RTX 3060 : cudaMallocAsync"},
                                         {"type", "cuda"},
                                         {"vram_total", 12 * GIB},
                                         {"vram_free", 11 * GIB}}};
        s.system["ram_total"] = 32 * GIB;
        s.folder_paths = JsonObject{};
        s.embeddings = JsonArray{};
        engine_ = std::make_unique<standin::EngineStandin>(ex, std::nullopt, std::move(s));
        engine_->start();
        http_ = std::make_shared<net::HttpClient>(ex);
        comfy::ComfyClientOptions o;
        o.backoff_initial = 20ms;
        o.backoff_max = 50ms;
        state.settings = std::make_shared<config::Settings>();
        state.comfy = std::make_shared<comfy::ComfyClient>(*http_, ex, engine_->url(), std::nullopt, o);
        state.index = std::make_shared<model_index::ModelIndex>(*state.comfy, dir.path(), nullptr);
        state.index_view = std::make_shared<app::RegistryIndexView>(*state.index);
        state.workflows = std::make_shared<workflows::WorkflowRegistry>(*state.comfy, *state.settings,
                                                                        state.index_view.get());
        state.downloads = std::make_shared<downloads::Downloads>(
            *state.comfy,
            [this](Json e) {
                std::lock_guard lock(events_mutex_);
                events_.push_back(std::move(e));
            },
            nullptr, nullptr, *http_, ex);
        // The queue records and publishes what the routes hand it but runs no
        // worker: the transfers are the download queue's own tests' concern,
        // and here every entry stays as the route left it.
        co_await state.downloads->shutdown();
        state.embeddings = std::make_shared<const std::vector<std::string>>();
        const CatalogRoutesDeps d = app::catalog_routes_deps(state);
        register_catalog_routes(router_, d);
        register_embedding_routes(router_, d);
        velmora::testing::fail_undeclared_refusals(router_);
        router_.on_exception<comfy::ComfyError>(app::_comfy_error);
    }

    asio::awaitable<void> teardown() {
        co_await state.comfy->stop();
        co_await engine_->stop();
        state = app::State();
        engine_.reset();
        http_.reset();
    }

    net::Router router_;
    net::test::ServerFixture server_{router_};
    std::unique_ptr<standin::EngineStandin> engine_;
    std::shared_ptr<net::HttpClient> http_;
    std::mutex events_mutex_;
    std::vector<Json> events_;

public:
    // The routes' services, as the server's start-up leaves them in `state`.
    const CatalogRoutesDeps deps = start();

    standin::EngineStandin& engine() { return *engine_; }
    net::test::ServerFixture& server() { return server_; }
};

}  // namespace velmora::catalog::test
