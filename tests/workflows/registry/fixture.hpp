// The registry against the in-process stand-in engine over loopback sockets,
// with workflow folders in a temporary folder and a model index of fixed
// records.
#pragma once

#include "comfy/client/client.hpp"
#include "config/settings.hpp"
#include "core/log.hpp"
#include "net/http_client.hpp"
#include "net/tasks.hpp"
#include "support/engine_client.hpp"
#include "support/engine_standin/engine_standin.hpp"
#include "support/test_env.hpp"
#include "workflows/registry/registry.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <fstream>
#include <map>

namespace velmora::workflows::test {

using namespace std::chrono_literals;

// A model index whose answers are whatever a test puts in the public fields; left empty, it
// reports no files, no parts and no favourites.
struct FixedIndex : ModelIndexView {
    std::vector<ModelInfo> files;
    std::vector<ModelInfo> part_records;
    std::map<std::string, std::string> favourites;  // "family/kind" -> name

    // The preset is ignored, so every preset is given the same files.
    std::vector<ModelInfo> files_for(const catalog::Preset&) const override { return files; }
    std::vector<ModelInfo> parts() const override { return part_records; }
    std::optional<std::string> get_favorite_part(std::string_view family, std::string_view kind) const override {
        // The key joins both arguments with a slash, so family `sdxl` and kind `vae` look up
        // `sdxl/vae`; a missing key gives `nullopt`.
        const auto it = favourites.find(std::string(family) + "/" + std::string(kind));
        return it == favourites.end() ? std::nullopt : std::optional(it->second);
    }
};

// A loader class of the node catalogue whose required input offers `choices`.
inline Json loader_class(const char* input, const std::vector<std::string>& choices) {
    JsonArray c;
    for (const auto& s : choices) c.emplace_back(s);
    JsonObject required;
    // The choices sit one level deeper than the input: `unet_name` with one file `a` becomes
    // `"unet_name": [["a"]]`.
    required[input] = JsonArray{Json(std::move(c))};
    return JsonObject{{"input", JsonObject{{"required", std::move(required)}}}, {"output", JsonArray{"X"}}};
}

class RegistryTest : public ::testing::Test {
protected:
    // The engine is started before its URL is passed to the client, and the workflow folder is set
    // and created before the registry is built on both. The client is not brought online here, so
    // each test starts offline.
    RegistryTest() : http_(io_.get_executor()), engine_(io_.get_executor()) {
        set_stderr_logging(false);
        engine_.start();
        client_ = std::make_unique<comfy::ComfyClient>(http_, io_.get_executor(), engine_.url(), std::nullopt,
                                                       velmora::testing::quick_reconnect());
        settings_.workflow_dirs = {(dir_.path() / "wf").string()};
        std::filesystem::create_directories(dir_.path() / "wf");
        registry_ = std::make_unique<WorkflowRegistry>(*client_, settings_, &index_);
    }
    // The client stops before the engine it talks to, while `io_` can still run both. The lambda's
    // captured `this` stays valid because `run` finishes before the temporary lambda is destroyed.
    ~RegistryTest() override {
        run([this]() -> asio::awaitable<void> {
            co_await client_->stop();
            co_await engine_.stop();
        }());
        set_stderr_logging(true);
    }

    void go_online() { run(velmora::testing::start_online(*client_)); }

    template <class T>
    T run(asio::awaitable<T> a) {
        // Drives `io_` until the awaitable completes, so test bodies stay synchronous; an
        // exception from the coroutine reaches the caller, which lets tests catch
        // `WorkflowInvalid`.
        return net::run_awaitable(io_, std::move(a));
    }

    WorkflowPtr get(const std::string& id) { return run(registry_->get(id)); }
    JsonArray list() { return run(registry_->list()); }

    std::filesystem::path write(const std::string& rel, const std::string& text) {
        const auto p = dir_.path() / "wf" / rel;
        std::filesystem::create_directories(p.parent_path());
        // Binary mode keeps the bytes exactly as given, and the temporary stream closes at the end
        // of this statement, so the file is complete on return. An existing file is overwritten.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::string local_id(const std::string& rel) { return "local:" + settings_.workflow_dirs[0] + "/" + rel; }

    // Declaration order matters: `http_` and `engine_` take their executor from `io_`, and
    // destruction runs in reverse, so the registry goes before the index, settings and client it
    // was given, and `io_` goes last.
    asio::io_context io_;
    velmora::testing::TempDir dir_;
    net::HttpClient http_;
    standin::EngineStandin engine_;
    std::unique_ptr<comfy::ComfyClient> client_;
    config::Settings settings_;
    FixedIndex index_;
    std::unique_ptr<WorkflowRegistry> registry_;
};

}  // namespace velmora::workflows::test
