// The download queue against a fake hub and the stand-in engine, both over
// loopback sockets, with its model folders and the hub cache in a temporary
// folder; the events it publishes are recorded.
#pragma once

#include "comfy/client/client.hpp"
#include "core/log.hpp"
#include "downloads/downloads.hpp"
#include "net/http_client.hpp"
#include "net/tasks.hpp"
#include "support/engine_standin/engine_standin.hpp"
#include "support/fake_hub.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::downloads::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using velmora::test::FakeHub;
using velmora::test::HubFile;
using velmora::testing::write_file;

// Deterministic bytes, so that a resumed file can be compared whole.
inline std::string pattern_bytes(std::size_t n) {
    std::string s(n, '\0');
    // The i / 251 term shifts the pattern by one letter every 251 bytes. Without it the text would
    // repeat every 26 bytes, and a resume at a wrong offset could go unnoticed.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

// Lower-case hex SHA-256 of `data`.
inline std::string sha256_of_text(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        // The high half comes first: 0xAF gives a, then f.
        out += HEX[md[i] >> 4];
        out += HEX[md[i] & 15];
    }
    return out;
}

class DownloadsTest : public ::testing::Test {
protected:
    DownloadsTest() : http_(io_.get_executor()), hub_(io_), engine_(io_.get_executor()) {
        set_stderr_logging(false);
        env_.set("HF_HUB_CACHE", (dir_.path() / "hub").string());
        // Set before the engine starts. The two entries differ in shape on purpose of coverage:
        // checkpoints is a pair of path list and extension list, loras a plain path list.
        engine_.script().folder_paths =
            parse(R"({"checkpoints": [[")" + models("checkpoints") + R"("], [".safetensors"]], "loras": [")" +
                  models("loras") + R"("]})")
                .as_object();
        engine_.start();
        client_ = std::make_unique<comfy::ComfyClient>(http_, io_.get_executor(), engine_.url());
        client_->start();
        downloads_ = std::make_unique<Downloads>(
            *client_, [this](Json e) { events_.push_back(std::move(e)); },
            [this](const std::string& url) -> std::optional<std::string> {
                // The token goes only to addresses on the fake hub. It is read at call time, so a
                // test can set token_ after construction.
                if (url.starts_with(hub_.url())) return token_;
                return std::nullopt;
            },
            [this]() -> asio::awaitable<void> {
                ++done_calls_;
                if (on_done_) co_await on_done_();
            },
            http_, io_.get_executor());
        downloads_->hub = hub_.url();
    }

    ~DownloadsTest() override {
        // Opened first, so that no body is still held back while the loop runs the teardown.
        gate_.open();
        // Stops users before what they use: the queue works through the client, and the client
        // talks to the engine.
        run([this]() -> asio::awaitable<void> {
            co_await downloads_->shutdown();
            co_await client_->stop();
            co_await engine_.stop();
        }());
        set_stderr_logging(true);
    }

    std::string models(std::string_view folder) const { return (dir_.path() / "models" / folder).string(); }

    // Drives the loop until the awaitable ends, then hands back its result or lets its exception
    // through. Background work on io_ advances only during such a call.
    template <class T>
    T run(asio::awaitable<T> a) {
        return net::run_awaitable(io_, std::move(a));
    }

    // Runs the loop until `done()` holds; the limit only guards against a hang.
    void wait(std::function<bool()> done, net::Duration limit = 60s) {
        run([&]() -> asio::awaitable<void> {
            // Tests the condition before sleeping, so one that already holds returns at once. The
            // short sleeps give the other coroutines on the loop their turn.
            const auto until = [&]() -> asio::awaitable<void> {
                while (!done()) co_await net::sleep_for(2ms);
            };
            co_await net::with_timeout(until(), limit);
        }());
    }
    // Until the worker has ended its run.
    void wait_idle() {
        // A task that is not valid counts as idle as well, so this may be called before anything
        // was queued.
        wait([this] { return !downloads_->_task.valid() || downloads_->_task.done(); });
    }

    std::size_t final_events() const {
        std::size_t n = 0;
        // Adds 1 for a true flag and 0 for a false one; every recorded event must therefore carry
        // a boolean final.
        for (const auto& e : events_) n += e.at("final").as_bool();
        return n;
    }

    // Declared first, so it is built before the members that take its executor and destroyed after
    // them.
    asio::io_context io_;
    velmora::test::Gate gate_{io_.get_executor()};  // holds back a fake hub body
    testing::TempDir dir_;
    testing::ScopedEnv env_;
    net::HttpClient http_;
    FakeHub hub_;
    standin::EngineStandin engine_;
    std::unique_ptr<comfy::ComfyClient> client_;
    // Holds a reference to the client, so it is declared after it and destroyed before it. The
    // members below go earlier still, though its callbacks use them, which is why the destructor
    // shuts the queue down first.
    std::unique_ptr<Downloads> downloads_;
    std::vector<Json> events_;
    std::optional<std::string> token_;
    int done_calls_ = 0;
    std::function<asio::awaitable<void>()> on_done_;
};

}  // namespace velmora::downloads::test
