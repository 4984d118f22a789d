// The control routes over loopback against the stand-in engine, with a
// download queue that runs no transfers and a temporary data folder that also holds the
// engine's folder (<dir>/engine: its models/checkpoints is what the engine
// lists).
#pragma once

#include "comfy/client/client.hpp"
#include "config/settings.hpp"
#include "controls/routes/routes.hpp"
#include "core/log.hpp"
#include "downloads/downloads.hpp"
#include "image/png_builder.hpp"
#include "library/library.hpp"
#include "net/http_client.hpp"
#include "net/server_fixture.hpp"
#include "net/tasks.hpp"
#include "support/engine_client.hpp"
#include "support/engine_standin/engine_standin.hpp"
#include "support/route_contract.hpp"
#include "support/test_env.hpp"
#include "workflows/registry/registry.hpp"

#include <gtest/gtest.h>

namespace velmora::controls::test {

using namespace std::chrono_literals;
using net::test::Reply;

inline std::string rgb_png(std::uint32_t w, std::uint32_t h) {
    image::testing::PngSpec s;
    s.width = w;
    s.height = h;
    return image::testing::png(s);
}

// A picture-to-picture node class named `name` for the stand-in's catalogue.
inline Json image_node(const standin::Script& s, const std::string& name, const std::string& inputs) {
    JsonObject node = s.catalogue.at("VAEDecode").as_object();
    node["name"] = name;
    node["input"] = parse(R"({"required": {"image": ["IMAGE"], )" + inputs + "}}");
    JsonArray order;
    for (const auto& in : node["input"].as_object().at("required").as_object()) order.push_back(in.key());
    node["input_order"] = JsonObject{{"required", std::move(order)}};
    return node;
}

// The engine's own Canny node and the HED preprocessor in the stand-in's
// catalogue.
inline standin::Script canny_script() {
    standin::Script s = standin::Script::defaults();
    s.catalogue["Canny"] =
        image_node(s, "Canny", R"("low_threshold": ["FLOAT", {}], "high_threshold": ["FLOAT", {}])");
    s.catalogue["HEDPreprocessor"] = image_node(s, "HEDPreprocessor", R"("safe": ["STRING", {}])");
    return s;
}

class ControlRoutes : public ::testing::Test {
protected:
    ControlRoutes() : server_(router_) {
        set_stderr_logging(false);
        // The data folder is the test's; the engine is not the studio's own.
        data_env_.set("VELMORA_DATA_DIR", dir_.path().string());
        settings_.comfy_managed = false;
        server_.on_loop([this]() -> asio::awaitable<void> {
            const auto ex = server_.executor();
            http_ = std::make_unique<net::HttpClient>(ex);
            standin::Script script = canny_script();
            script.folder_paths = JsonObject{
                {"checkpoints",
                 JsonArray{JsonArray{(engine_dir() / "models" / "checkpoints").string()}, JsonArray{}}}};
            engine_ = std::make_unique<standin::EngineStandin>(ex, std::nullopt, std::move(script));
            engine_->start();
            client_ = std::make_unique<comfy::ComfyClient>(*http_, ex, engine_->url(), std::nullopt,
                                                           velmora::testing::quick_reconnect());
            registry_ = std::make_unique<workflows::WorkflowRegistry>(*client_, settings_);
            library_ = std::make_unique<library::Library>(dir_.path() / "lib");
            // The queue records and publishes what the routes hand it but runs
            // no worker: a record stays as the route left it, or takes the
            // outcome a test sets for the files it awaits.
            downloads_ = std::make_unique<downloads::Downloads>(
                *client_,
                [this](Json) {
                    if (!outcome_) return;
                    for (const auto& record : downloads_->items)
                        if (record->active()) {
                            record->status = "error";
                            record->error = *outcome_;
                        }
                },
                nullptr, nullptr, *http_, ex);
            co_await downloads_->shutdown();
            register_control_routes(router_, ControlRoutesDeps{
                                                 .comfy = *client_,
                                                 .library = *library_,
                                                 .workflows = *registry_,
                                                 .settings = settings_,
                                                 .downloads = *downloads_,
                                                 .node_packs = &packs_,
                                                 .git_timeout = 3s,
                                             });
            velmora::testing::fail_undeclared_refusals(router_);
            co_return;
        }());
    }
    ~ControlRoutes() override {
        server_.on_loop([this]() -> asio::awaitable<void> {
            co_await client_->stop();
            co_await engine_->stop();
            registry_.reset();
            downloads_.reset();
            client_.reset();
            engine_.reset();
            http_.reset();
        }());
        set_stderr_logging(true);
    }
    void go_online() { server_.on_loop(velmora::testing::start_online(*client_)); }
    Reply post(std::string path, const Json& body) {
        return net::test::fetch(server_.port(), "POST", std::move(path),
                                {{"Content-Type", "application/json"}}, dumps(body));
    }
    // "group folder/name" of every record in the download queue.
    std::vector<std::string> queued() {
        return server_.on_loop([this]() -> asio::awaitable<std::vector<std::string>> {
            std::vector<std::string> out;
            for (const auto& record : downloads_->items) out.push_back(record->group + " " + record->key);
            co_return out;
        }());
    }
    void clear_queue() {
        server_.on_loop([this]() -> asio::awaitable<void> {
            downloads_->cancel();
            downloads_->clear_finished();
            co_return;
        }());
    }
    JsonArray queue_public() {
        return server_.on_loop([this]() -> asio::awaitable<JsonArray> { co_return downloads_->public_(); }());
    }
    std::filesystem::path engine_dir() const { return dir_.path() / "engine"; }
    std::string detail(const Reply& r) { return std::string(parse(r.body).at("detail").as_string()); }
    std::size_t prompts() {
        return server_.on_loop(
            [this]() -> asio::awaitable<std::size_t> { co_return engine_->prompts().size(); }());
    }

    velmora::testing::TempDir dir_;
    velmora::testing::ScopedEnv data_env_;
    config::Settings settings_;
    net::Router router_;
    net::test::ServerFixture server_;
    std::unique_ptr<net::HttpClient> http_;
    std::unique_ptr<standin::EngineStandin> engine_;
    std::unique_ptr<comfy::ComfyClient> client_;
    std::unique_ptr<workflows::WorkflowRegistry> registry_;
    std::unique_ptr<library::Library> library_;
    std::unique_ptr<downloads::Downloads> downloads_;
    // Set: every file the routes queue fails at once with this error (none: no error text).
    std::optional<std::optional<std::string>> outcome_;
    std::vector<std::pair<std::string, NodePack>> packs_;
};

}  // namespace velmora::controls::test
