// Start-up and shutdown of the running server: an orderly stop on SIGINT and
// SIGTERM with a log free of request and socket lines, the engine connection
// wiring against the stand-in engine, and the callbacks start-up hands out.
#include "program_copy.hpp"
#include "running_server.hpp"

#include "app/lifespan_tasks.hpp"
#include "launcher/telemetry.hpp"
#include "net/loop.hpp"
#include "support/engine_standin/engine_standin.hpp"
#include "support/fake_hub.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

namespace velmora::app {
namespace {

using test::RunningServer;

// The parameter is the number of the signal that ends the server.
class OrderlyStop : public ::testing::TestWithParam<int> {};

TEST_P(OrderlyStop, EndsWithExitCode0AndAQuietLog) {
    // Without a web UI beside it, an unknown path is the plain 404.
    const test::ProgramCopy copy;
    // Runs the program out of copy, which is declared earlier and so is destroyed only after the
    // server.
    RunningServer server({}, copy.program());
    ASSERT_TRUE(server.listening) << server.process->output();
    // These two calls give the server something it could log; without them the check for request
    // lines would pass on any log.
    EXPECT_EQ(server.call("GET", "/api/status").status, 200);
    EXPECT_EQ(server.call("GET", "/nowhere").status, 404);
    server.process->signal(GetParam());
    // Exit code 0 means that the signal was handled; a process killed by it would not end this
    // way. Waiting first also means that the log read next includes the shutdown lines.
    EXPECT_EQ(server.process->wait(), 0);

    const std::string log = server.process->output();
    // Guards the loop below, which an empty log would satisfy.
    EXPECT_NE(log.find("Finished server"), std::string::npos) << log;
    for (const char* noise : {"GET ", "/api/status", "/nowhere", "WebSocket", "connection open", "ERROR"})
        EXPECT_EQ(log.find(noise), std::string::npos) << noise << " in:\n" << log;
}

INSTANTIATE_TEST_SUITE_P(App, OrderlyStop, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& i) { return i.param == SIGINT ? "sigint" : "sigterm"; });

// The stand-in engine on a loop thread of its own; `setup` changes its
// script before it starts.
class StandinEngine {
public:
    // setup runs before the loop thread exists, so it can change the script without a race. It is
    // called only here and not stored, so it may capture the caller's locals by reference.
    explicit StandinEngine(const std::function<void(standin::Script&)>& setup = {})
        : engine_(loop_.executor()) {
        if (setup) setup(engine_.script());
        engine_.start();
        thread_ = std::thread([this] { loop_.run(); });
    }
    // A test may have called stop() already; the thread is then no longer joinable and nothing is
    // left to do. Destroying a std::thread that is still joinable would end the program.
    ~StandinEngine() {
        if (thread_.joinable()) stop();
    }
    // Ends the engine; afterwards what it received may be read.
    void stop() {
        // The engine's stop runs on the loop thread, and its completion handler ends the loop,
        // which lets run() return and join() finish. The handler ignores the exception, so the
        // loop ends even when stopping fails. Call this once: a second join() would throw.
        asio::co_spawn(loop_.executor(), engine_.stop(), [this](std::exception_ptr) { loop_.stop(); });
        thread_.join();
    }
    std::string url() const { return engine_.url(); }
    const standin::EngineStandin& engine() const { return engine_; }

private:
    // Declared before engine_, which is built on this loop's executor and must be destroyed before
    // it.
    net::EventLoop loop_;
    standin::EngineStandin engine_;
    std::thread thread_;
};

TEST(Lifespan, EngineConnectionReachesTheStatus) {
    StandinEngine engine;
    RunningServer server({{"VELMORA_COMFY_URL", engine.url()}});
    ASSERT_TRUE(server.listening) << server.process->output();

    // Online, the engine's system record read and the connection listener
    // run: each happens on connecting, in an order of their own.
    Json st;
    // Polls for at most 600 rounds with 50 ms pauses, about 30 s plus the calls themselves.
    // Running out of rounds is not reported here; st then holds the last answer and the checks
    // below fail on it.
    for (int i = 0; i < 600; ++i) {
        st = server.call("GET", "/api/status").json();
        const Json& c = st.at("comfy");
        if (c.at("online") == true && !c.at("version").is_null() && c.at("managed").at("state") == "running")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const Json& comfy = st.at("comfy");
    ASSERT_EQ(comfy.at("online"), true) << st;
    EXPECT_EQ(comfy.at("version"), "0.3.40");
    EXPECT_EQ(comfy.at("previews"), true) << "started with --preview-method auto";
    EXPECT_EQ(comfy.at("devices"), parse(R"([{"name": "cuda:0 NVIDIA GeForce RTX 4090",
        "vram_total": 25757220864, "vram_free": 24125636608}])"));
    EXPECT_EQ(comfy.at("managed").at("state"), "running");
    // The text is Russian for "Engine ready".
    EXPECT_EQ(comfy.at("managed").at("detail"), "Движок готов");

    // The server goes first, while its engine is still there, and then the engine. Only after
    // engine.stop() has joined the loop thread can the recorded sockets be read without a race.
    server.process->signal(SIGTERM);
    EXPECT_EQ(server.process->wait(), 0) << server.process->output();
    engine.stop();
    ASSERT_FALSE(engine.engine().sockets_opened().empty());
    const auto token = engine.engine().sockets_opened().front().token;
    ASSERT_TRUE(token.has_value()) << "the engine manager's token reaches the engine";
    EXPECT_EQ(token->size(), 48u);
}

// Fast mode installs its models from the one model hub every download
// takes: the address VELMORA_HF_URL gives.
TEST(Lifespan, TheFastInstallDownloadsFromTheConfiguredHub) {
    // Declared ahead of the engine, so the folders whose paths it hands out outlast it.
    const velmora::testing::TempDir models;
    StandinEngine engine([&](standin::Script& s) {
        // Replaces the scripted folder list with three kinds under the temporary directory. Each
        // value is a pair: the list of directories, then the list of file extensions.
        s.folder_paths = JsonObject{};
        for (const char* kind : {"checkpoints", "loras", "vae_approx"}) {
            std::filesystem::create_directories(models.path() / kind);
            s.folder_paths[kind] =
                JsonArray{JsonArray{(models.path() / kind).string()}, JsonArray{".safetensors"}};
        }
    });
    asio::io_context hub_loop;
    velmora::test::FakeHub hub(hub_loop);  // has no file: every download is refused 404
    // Keeps hub_loop.run() from returning whenever the hub has nothing pending, which would end
    // its thread before the first download arrives.
    auto work = asio::make_work_guard(hub_loop);
    std::thread hub_thread([&] { hub_loop.run(); });
    RunningServer server({{"VELMORA_COMFY_URL", engine.url()}, {"VELMORA_HF_URL", hub.url()}});
    ASSERT_TRUE(server.listening) << server.process->output();
    bool online = false;
    // The install is requested only once the server reports the engine online, after a wait of
    // about 30 s at most.
    for (int i = 0; i < 600 && !online; ++i) {
        online = server.call("GET", "/api/status").json().at("comfy").at("online") == true;
        if (!online) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(online);
    const auto started = server.call("POST", "/api/fast/install", {}, "{}");
    ASSERT_EQ(started.status, 200) << started.body;
    // Every file of the preset was tried and refused.
    Json downloads;
    // Waits until each listed download has an error. The test for an empty list is needed because
    // all_of is true for no elements and would end the wait before any download was listed.
    for (int i = 0; i < 600; ++i) {
        downloads = server.call("GET", "/api/fast").json().at("downloads");
        const JsonArray& list = downloads.as_array();
        if (!list.empty() &&
            std::all_of(list.begin(), list.end(), [](const Json& d) { return !d.at("error").is_null(); }))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The hub's thread is joined before requests() is read below, so nothing is still adding to
    // that list.
    work.reset();
    hub_loop.stop();
    hub_thread.join();
    ASSERT_FALSE(downloads.as_array().empty()) << server.process->output();
    // A set, so a file requested several times counts once.
    std::set<std::string> asked;
    for (const auto& r : hub.requests()) asked.insert(r.target);
    // Each download must show the hub's 404 and have a matching request at the hub. The 404 alone
    // would not tell which server had refused it.
    for (const Json& d : downloads.as_array()) {
        EXPECT_NE(std::string(d.at("error").as_string()).find("404"), std::string::npos) << d;
        const std::string name(d.at("name").as_string());
        EXPECT_TRUE(std::any_of(asked.begin(), asked.end(),
                                [&](const std::string& t) {
                                    // The file name must end the target, so a request with a query
                                    // after the name would not match.
                                    return t.find("/resolve/main/") != std::string::npos && t.ends_with(name);
                                }))
            << name << " was not asked of the configured hub";
    }
}

// A download address and the token expected for it; nullopt means that none is sent.
struct TokenCase {
    std::string_view name;
    std::string url;
    std::optional<std::string> token;
};

class DownloadToken : public ::testing::TestWithParam<TokenCase> {};

// Both tokens are set in each case, so a wrong choice shows up as the other site's token and not
// just as a missing one.
TEST_P(DownloadToken, GoesOnlyToItsHost) {
    config::Settings settings;
    settings.hf_token = "hf-secret";
    settings.civitai_token = "cv-secret";
    EXPECT_EQ(_token(settings, GetParam().url), GetParam().token);
    // Does not depend on the parameter: with the setting emptied, the matching host must yield no
    // token rather than an empty one.
    settings.hf_token.clear();
    EXPECT_EQ(_token(settings, "https://huggingface.co/x/y.safetensors"), std::nullopt)
        << "empty counts as none";
}

INSTANTIATE_TEST_SUITE_P(
    App, DownloadToken,
    ::testing::Values(
        TokenCase{"hub", "https://huggingface.co/org/m/resolve/main/m.safetensors", "hf-secret"},
        TokenCase{"hub_subdomain", "https://cdn-lfs.HuggingFace.co/file", "hf-secret"},
        TokenCase{"site", "https://civitai.com/api/download/models/1", "cv-secret"},
        TokenCase{"site_with_port", "https://civitai.com:443/api/download/models/1", "cv-secret"},
        TokenCase{"lookalike_host", "https://evilhuggingface.co/file", std::nullopt},
        TokenCase{"hub_in_path", "https://example.com/huggingface.co/file", std::nullopt},
        TokenCase{"hub_in_query", "https://example.com/f?u=https://civitai.com/", std::nullopt},
        TokenCase{"hub_as_user", "https://huggingface.co@example.com/file", std::nullopt},
        TokenCase{"not_a_url", "::not a url::", std::nullopt}),
    [](const auto& i) { return std::string(i.param.name); });

// The engine's last output and the error entry it should turn into.
struct CrashCase {
    std::string_view name;
    std::string tail;
    std::string message;
    std::string details;  // as the feed keeps it (its wording rule trims blanks)
};

class EngineCrash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(EngineCrash, BecomesOneSystemError) {
    velmora::testing::TempDir dir;
    State s;
    // Only the telemetry hub is set, as the crash handler reports through it; the rest of State
    // keeps its defaults.
    s.telemetry = std::make_shared<launcher::TelemetryHub>(dir.path());
    asio::io_context io;
    // Runs the coroutine to its end on this thread, so the entry can be read straight afterwards.
    net::run_awaitable(io, _on_engine_crash(s, 3, GetParam().tail));
    const JsonArray errors = s.telemetry->list_errors();
    ASSERT_EQ(errors.size(), 1u);
    const JsonObject& e = errors.front().as_object();
    EXPECT_EQ(e.at("source"), "system");
    // The title carries the exit code passed above, whatever the tail holds.
    EXPECT_EQ(e.at("title"), "Аварийная остановка ядра генерации (код 3)");
    EXPECT_EQ(e.at("message"), Json(GetParam().message));
    EXPECT_EQ(e.at("details"), Json(GetParam().details));
    EXPECT_EQ(e.at("device"), "ПК");
}

// The message is the tail's last line: "loading\nSegmentation fault" gives "Segmentation fault",
// while details keeps both lines. An empty or blank tail has no such line, so the message falls
// back to a sentence with the exit code, in Russian "The process ended with code 3".
INSTANTIATE_TEST_SUITE_P(App, EngineCrash,
                         ::testing::Values(CrashCase{"empty_tail", "", "Процесс завершился с кодом 3", ""},
                                           CrashCase{"blank_tail", " \n\t", "Процесс завершился с кодом 3",
                                                     ""},
                                           CrashCase{"two_lines", "loading\nSegmentation fault",
                                                     "Segmentation fault", "loading\nSegmentation fault"}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora::app
