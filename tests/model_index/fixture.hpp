// The model index against the stand-in engine: a real engine client over
// loopback, model folders and a data folder in a temporary folder, and the
// index's broadcasts recorded, all on one loop run by the test.
#pragma once

#include "comfy/client/client.hpp"
#include "core/log.hpp"
#include "model_index/model_index.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "net/timing.hpp"
#include "support/engine_standin/engine_standin.hpp"
#include "support/log_lines.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::model_index::test {

namespace fs = std::filesystem;
using velmora::testing::write_file;
using namespace std::chrono_literals;

using velmora::testing::LogLines;

// Makes a record without touching the disk. An empty path becomes a made-up one, so `loras` and
// `a.safetensors` give `/models/loras/a.safetensors`; pass a real path when the file will be read.
inline Record record(std::string folder, std::string name, std::string path = "", std::int64_t size = 0) {
    auto m = std::make_shared<ModelInfo>();
    m->folder = std::move(folder);
    m->name = std::move(name);
    m->path = path.empty() ? "/models/" + m->folder + "/" + m->name : std::move(path);
    m->size = size;
    return m;
}

class IndexTest : public ::testing::Test {
protected:
    // The engine gets its folders and starts before the client, which needs its address. The
    // constructor returns with the client online, so tests can scan at once.
    IndexTest() : http_(io_.get_executor()), engine_(io_.get_executor()) {
        set_stderr_logging(false);
        add_log_handler("velmora.catalog", log_);
        // Keeps the machine's own Hugging Face cache out of the results.
        env_.set("HF_HUB_CACHE", (dir_.path() / "hub").string());
        JsonObject folders;
        for (auto f : ModelIndex::FOLDERS) {
            fs::create_directories(models() / f);
            folders[f] = JsonArray{(models() / f).string()};
        }
        // The engine's own form for one folder: [[directories], [endings]].
        folders["checkpoints"] = JsonArray{JsonArray{(models() / "checkpoints").string()},
                                           JsonArray{".safetensors", ".ckpt", ".gguf"}};
        engine_.script().folder_paths = folders;
        engine_.start();
        client_ = std::make_unique<comfy::ComfyClient>(http_, io_.get_executor(), engine_.url());
        client_->start();
        wait([this] { return client_->online(); });
    }

    ~IndexTest() override {
        // Stopping needs the loop, so it happens here while the members still exist; the client
        // goes first, while its engine is still up.
        run([this]() -> asio::awaitable<void> {
            co_await client_->stop();
            co_await engine_.stop();
        }());
        remove_log_handler(log_);
        set_stderr_logging(true);
    }

    // Not created by the fixture: a test relies on the index starting without it.
    fs::path data() const { return dir_.path() / "data"; }
    fs::path root() const { return dir_.path() / "engine" / "ComfyUI"; }
    fs::path models() const { return root() / "models"; }

    // The broadcast callback holds `this`, so the index must be destroyed before the fixture. An
    // empty `app_dir` is put in the temporary folder.
    std::unique_ptr<ModelIndex> make_index(ModelIndexOptions options = {}) {
        if (options.app_dir.empty()) options.app_dir = dir_.path() / "app";
        return std::make_unique<ModelIndex>(
            *client_, data(), [this](Json e) { events_.push_back(std::move(e)); }, std::move(options));
    }

    // Drives the loop until `a` ends and gives its result. The client and the engine share this
    // loop, so they move on only during run() or wait().
    template <class T>
    T run(asio::awaitable<T> a) {
        return net::run_awaitable(io_, std::move(a));
    }

    // Runs the loop until `done()` holds; the limit only guards against a hang.
    void wait(std::function<bool()> done) {
        run([&]() -> asio::awaitable<void> {
            // `until` has to be a named local: its coroutine reaches the captures through the
            // lambda object, which must live until the coroutine ends.
            const auto until = [&]() -> asio::awaitable<void> {
                while (!done()) co_await net::sleep_for(2ms);
            };
            co_await net::with_timeout(until(), 60s);
        }());
    }

    bool logged(std::string_view prefix) const {
        for (const auto& l : log_->lines())
            if (l.starts_with(prefix)) return true;
        return false;
    }

    velmora::testing::TempDir dir_;
    velmora::testing::ScopedEnv env_;
    // Declared before the members built on its executor, so it is destroyed after them.
    boost::asio::io_context io_;
    net::HttpClient http_;
    standin::EngineStandin engine_;
    std::unique_ptr<comfy::ComfyClient> client_;
    std::vector<Json> events_;
    std::shared_ptr<LogLines> log_ = std::make_shared<LogLines>();
};

}  // namespace velmora::model_index::test
