// The manager's state, status snapshot, paths, one-time GPU detection, the
// engine configuration file and the probe for an engine that already runs.
#include "comfy_manager/comfy_manager.hpp"
#include "comfy_manager/engine_config.hpp"

#include "config/settings.hpp"
#include "core/log.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "net/timing.hpp"
#include "support/loopback_server.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace velmora::comfy_manager {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

using velmora::testing::read_file;

// The one-byte content does not matter, because the tests that use this care only that the file
// exists.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// `mgr` is declared last because it takes `settings` and its callback fills `events`, so both must
// be constructed before it and outlive it. Tests change `settings` after construction and expect
// the manager to see the new values.
struct Manager : ::testing::Test {
    velmora::testing::TempDir dir;
    asio::io_context io;
    config::Settings settings;
    std::vector<Json> events;
    ComfyManager mgr{settings, [this](Json e) { events.push_back(std::move(e)); }};

    Manager() {
        settings.comfy_install_dir = (dir.path() / "engine").string();
        // Every command gets the same answer, exit code 0 and one line with name, memory in MB and
        // driver. 24564 MB is just under 24 × 1024 = 24576, hence the 24 ГБ in the labels below.
        mgr.probe.run = [](const std::vector<std::string>&, std::chrono::milliseconds) {
            return std::optional<platform::CaptureResult>(
                platform::CaptureResult{0, "NVIDIA GeForce RTX 4090, 24564, 572.16\n"});
        };
        mgr.probe.drm_root = dir.path() / "no-drm";
    }
    template <class T>
    T run(asio::awaitable<T> a) {
        return net::run_awaitable(io, std::move(a));
    }
};

TEST_F(Manager, SetStateStoresRoundsAndBroadcasts) {
    // Progress is kept to three decimals, so 0.12345 becomes 0.123. The next call passes none,
    // which must clear the old value and also leave the key out of the event, not send it as null.
    run(mgr._set_state(EngineState::warming, "Загрузка Python и PyTorch…", 0.12345));
    EXPECT_EQ(mgr.progress, 0.123);
    run(mgr._set_state(EngineState::running, "Движок готов"));
    EXPECT_EQ(mgr.state, EngineState::running);
    EXPECT_FALSE(mgr.progress.has_value());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(dumps_compact(events[0]),
              R"({"type":"comfy-setup","state":"warming","detail":"Загрузка Python и PyTorch…","progress":0.123})");
    EXPECT_EQ(dumps_compact(events[1]), R"({"type":"comfy-setup","state":"running","detail":"Движок готов"})");

    // The state is stored even when the broadcast throws, and the exception must not reach the
    // caller. An empty broadcast function, set further down, has to be accepted as well.
    mgr.broadcast = [](Json) { throw std::runtime_error("hub gone"); };
    run(mgr._set_state(EngineState::stopped, "x"));
    EXPECT_EQ(mgr.state, EngineState::stopped);
    mgr.broadcast = nullptr;
    run(mgr._set_state(EngineState::error, "y", 1.0));
    EXPECT_EQ(mgr.detail, "y");
}

TEST_F(Manager, StatusBeforeAndAfterDetection) {
    JsonObject s = mgr.status();
    std::vector<std::string> keys;
    for (const auto& kv : s) keys.emplace_back(kv.key());
    // Compared as an ordered list, so a key that is added, dropped or moved fails the test. This
    // part runs before detection, when `gpu` is null and the labels fall back to the processor
    // profile.
    EXPECT_EQ(keys, (std::vector<std::string>{"managed", "installed", "comfy_dir", "state", "detail", "progress",
                                              "setup_step", "setup_total", "setup_speed_mbps", "attached_external",
                                              "gpu", "gpu_profile", "profile_label", "profile_summary", "profiles",
                                              "extra_args", "auto_args", "effective_args", "nodes_version"}));
    EXPECT_TRUE(s.at("gpu").is_null());
    EXPECT_EQ(s.at("profile_label").as_string(), "Только процессор (CPU)");
    EXPECT_EQ(s.at("auto_args").as_string(), "--cpu --preview-method auto");
    EXPECT_EQ(s.at("profiles").as_object().size(), 13u);

    run(mgr.init_gpu());
    // Runs of blanks separate words and those at the ends are ignored, which gives three
    // arguments. The user's words then replace the automatic ones in `effective_args`, while
    // `auto_args` still shows what the profile would choose, with a reserve of 1.8 and not 2.
    settings.comfy_extra_args = "  --lowvram   --reserve-vram 2 ";
    s = mgr.status();
    EXPECT_EQ(s.at("gpu").as_object().at("name").as_string(), "NVIDIA GeForce RTX 4090");
    EXPECT_EQ(s.at("profile_label").as_string(), "Авто · NVIDIA GeForce RTX 4090 (24 ГБ)");
    EXPECT_EQ(dumps_compact(s.at("extra_args")), R"(["--lowvram","--reserve-vram","2"])");
    EXPECT_EQ(s.at("effective_args").as_string(), "--lowvram --reserve-vram 2");
    EXPECT_EQ(s.at("auto_args").as_string(), "--reserve-vram 1.8 --preview-method auto --fast fp16_accumulation");
}

TEST_F(Manager, InterpreterAndInstalledTest) {
    const fs::path engine = dir.path() / "engine";
    // With no interpreter on disk, the path in the portable build is the answer. Each file created
    // below takes precedence over the choice before it: .venv/bin first, then .venv/Scripts, which
    // wins even though both exist.
    EXPECT_EQ(mgr.python_exe(), engine / "python_embeded" / "python.exe");
    touch(engine / "ComfyUI" / ".venv" / "bin" / "python");
    EXPECT_EQ(mgr.python_exe(), engine / "ComfyUI" / ".venv" / "bin" / "python");
    // An interpreter alone does not count as an installation; ComfyUI/main.py has to be there too.
    EXPECT_FALSE(mgr.is_installed()) << "no main.py";
    touch(engine / "ComfyUI" / ".venv" / "Scripts" / "python.exe");
    EXPECT_EQ(mgr.python_exe(), engine / "ComfyUI" / ".venv" / "Scripts" / "python.exe");
    touch(engine / "ComfyUI" / "main.py");
    EXPECT_TRUE(mgr.is_installed());
    EXPECT_TRUE(mgr.status().at("installed").as_bool());
}

TEST_F(Manager, ConcurrentFirstDetectionsRunOnce) {
    // Counts the probe calls. The fake answers with success at once, so one detection means one
    // call.
    int detections = 0;
    mgr.probe.run = [&detections](const std::vector<std::string>&, std::chrono::milliseconds) {
        ++detections;
        return std::optional<platform::CaptureResult>(platform::CaptureResult{0, "A, 100, 1\n"});
    };
    run([&]() -> asio::awaitable<void> {
        std::vector<asio::awaitable<void>> both;
        // The inner lambda captures nothing and gets the manager as a parameter, because the
        // closure dies at the end of the statement, before the coroutine runs. A capture would be
        // read after its death, whereas the reference parameter is kept in the coroutine's frame.
        for (int i = 0; i < 2; ++i)
            both.push_back([](ComfyManager& m) -> asio::awaitable<void> { co_await m.init_gpu(); }(mgr));
        co_await net::wait_all(std::move(both));
    }());
    EXPECT_EQ(detections, 1);
    // Passing true asks for a new detection although a result is already stored, so the count goes
    // from 1 to 2.
    run(mgr.init_gpu(true));
    EXPECT_EQ(detections, 2);
}

struct ConfigCase {
    std::string_view name;
    std::optional<std::string> previous;  // none: no file
    std::string nodes_version_line;       // what the new file ends with before "}"
};

class ConfigFile : public Manager, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigFile, WritesTheExactTextKeepingAnIntegerNodesVersion) {
    const fs::path file = dir.path() / "engine" / "velmora_comfy.json";
    // Without a previous text the engine folder does not exist either, so the manager has to
    // create the folder as well as the file.
    if (GetParam().previous) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << *GetParam().previous;
    }
    settings.gpu_profile = "auto";
    // `init_gpu` has not been called here, so loading the configuration must detect the card
    // itself before it can fill in the variant and the arguments.
    const JsonObject record = run(mgr.load_or_create_config());
    ASSERT_TRUE(mgr.gpu.has_value()) << "detected on the way";
    EXPECT_EQ(mgr.config, record);
    // The whole text is compared: key order, two-space indent and no line break after the last
    // brace. In the "integer" case the old file says "amd" and the new one must say "nvidia", so
    // the version is carried over and the rest is derived anew.
    const std::string expected = std::string("{\n") +
                                 "  \"comfy_tag\": \"v0.45.0\",\n"
                                 "  \"comfy_commit\": \"1e719279f56558b2c6d5d2f2aa590b197559f1f6\",\n"
                                 "  \"variant\": \"nvidia\",\n"
                                 "  \"gpu\": {\n"
                                 "    \"vendor\": \"nvidia\",\n"
                                 "    \"name\": \"NVIDIA GeForce RTX 4090\",\n"
                                 "    \"vram_mb\": 24564,\n"
                                 "    \"driver\": \"572.16\"\n"
                                 "  },\n"
                                 "  \"gpu_profile\": \"auto\",\n"
                                 "  \"profile_label\": \"Авто · NVIDIA GeForce RTX 4090 (24 ГБ)\",\n"
                                 "  \"profile_summary\": \"Динамический VRAM, резерв 1.8 ГБ · FP16 Fast\",\n"
                                 "  \"extra_args\": [\n"
                                 "    \"--reserve-vram\",\n"
                                 "    \"1.8\",\n"
                                 "    \"--preview-method\",\n"
                                 "    \"auto\",\n"
                                 "    \"--fast\",\n"
                                 "    \"fp16_accumulation\"\n"
                                 "  ],\n"
                                 "  \"custom\": false" +
                                 GetParam().nodes_version_line + "\n}";
    EXPECT_EQ(read_file(file), expected);
}

// Only a true integer survives. The text "1", the boolean true and the number 1.0 are dropped,
// although a loose comparison would take each of them for 1. "corrupt" does not parse, and "array"
// parses but is no object; both act like a missing file.
INSTANTIATE_TEST_SUITE_P(ComfyManager, ConfigFile,
                         ::testing::Values(ConfigCase{"no_file", std::nullopt, ""},
                                           ConfigCase{"integer", R"({"nodes_version": 1, "variant": "amd"})",
                                                      ",\n  \"nodes_version\": 1"},
                                           ConfigCase{"text", R"({"nodes_version": "1"})", ""},
                                           ConfigCase{"bool", R"({"nodes_version": true})", ""},
                                           ConfigCase{"float", R"({"nodes_version": 1.0})", ""},
                                           ConfigCase{"corrupt", "{not json", ""},
                                           ConfigCase{"array", "[1]", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Manager, ApplyExtraArgsWritesTheUsersWords) {
    run(mgr.init_gpu());
    // The words must reach both the settings and the file. `custom` becomes true, while the
    // profile label keeps naming the automatic profile.
    run(mgr.apply_extra_args("--lowvram --reserve-vram 2"));
    EXPECT_EQ(settings.comfy_extra_args, "--lowvram --reserve-vram 2");
    const Json file = parse(read_file(dir.path() / "engine" / "velmora_comfy.json"));
    EXPECT_EQ(dumps_compact(file.at("extra_args")), R"(["--lowvram","--reserve-vram","2"])");
    EXPECT_TRUE(file.at("custom").as_bool());
    EXPECT_EQ(file.at("profile_label").as_string(), "Авто · NVIDIA GeForce RTX 4090 (24 ГБ)");
}

TEST_F(Manager, AnUnwritableFolderIsLoggedAndTheRecordKept) {
    // A path below a regular file cannot be created by any user, root included, so the write fails
    // wherever the test runs. Taking away permissions would not stop root.
    const fs::path blocker = dir.path() / "file";
    std::ofstream(blocker) << "x";
    settings.comfy_install_dir = (blocker / "engine").string();
    // The failed write must not throw. The record is still returned and stored in `mgr.config`, so
    // the manager can go on with it in memory.
    const JsonObject record = run(mgr.load_or_create_config());
    EXPECT_EQ(mgr.config, record);
    EXPECT_EQ(record.at("variant").as_string(), "nvidia");
}

TEST_F(Manager, PortProbeWantsAnEnginesOwnAnswer) {
    net::HttpClient http(io.get_executor());
    mgr.http = &http;
    // The handler below holds `status` and `body` by reference, so one server can give a new
    // answer for each row. They are declared before it and therefore outlive it.
    int status = 200;
    std::string body;
    // The checks inside the handler run for every probe: it must ask for /system_stats and must
    // not send the internal header.
    test::LoopbackServer engine(io, [&](const test::ReceivedRequest& r, test::tcp::socket& s) {
        EXPECT_EQ(r.target, "/system_stats");
        EXPECT_FALSE(r.header("X-Velmora-Internal").has_value());
        return test::write_answer(s, status, {}, body);
    });
    settings.comfy_url = engine.url("");
    struct Row {
        const char* name;
        int status;
        std::string body;
        bool open;
    };
    // Valid JSON with a `system` object, so its size is the only reason to refuse it: 70,000
    // letters of padding exceed the limit of 65,536 bytes.
    const std::string big_system = R"({"system":{},"pad":")" + std::string(70000, 'x') + "\"}";
    // An open port is not enough. The answer needs status 200 and a JSON object whose `system` is
    // itself an object, so another program on the same port is not mistaken for the engine.
    for (const Row& row : {Row{"engine stats", 200, R"({"system":{"os":"posix"},"devices":[]})", true},
                           Row{"guarded engine", 403, R"({"error":"Direct access"})", false},
                           Row{"plain text", 200, "OK", false},
                           Row{"object without system", 200, "{}", false},
                           Row{"system not an object", 200, R"({"system":1})", false},
                           Row{"answer past 64 KiB", 200, big_system, false}}) {
        status = row.status;
        body = row.body;
        EXPECT_EQ(run(mgr._is_port_open()), row.open) << row.name;
    }
    // Nothing is expected to listen on port 1, so the connection fails. That and the text below,
    // which is no URL, must both give false and not throw.
    settings.comfy_url = "http://127.0.0.1:1";
    EXPECT_FALSE(run(mgr._is_port_open()));
    settings.comfy_url = "not a url";
    EXPECT_FALSE(run(mgr._is_port_open()));
}

}  // namespace
}  // namespace velmora::comfy_manager
