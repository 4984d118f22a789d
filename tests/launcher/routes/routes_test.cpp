// The server's launcher routes on a real server over loopback, with the
// activity feed on a temporary folder and an engine manager whose GPU probe and events are recorded.
#include "launcher/routes/routes.hpp"

#include "comfy_manager/comfy_manager.hpp"
#include "config/settings.hpp"
#include "launcher/launcher_page.hpp"
#include "launcher/telemetry.hpp"
#include "pairing/pairing.hpp"
#include "pairing/wire.hpp"
#include "platform/process_spawn.hpp"
#include "support/route_contract.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace velmora::launcher {
namespace {

using velmora::test::Endpoint;
using velmora::test::Reply;

// Sends requests to the launcher page and API routes and checks the replies together with their
// effects: stored settings, feed entries, engine states, restarts and opened addresses. The
// fixture wires the routes to its own settings, feed and engine manager, and starts the server
// once they are registered. Engine callbacks write to fixture fields on the server's loop, so
// tests fetch those through server->call. A restart can outlast the reply that caused it, hence
// wait_restarts before the checks that depend on it.
class Routes : public ::testing::Test {
protected:
    Routes() {
        // Settings are saved under this folder, which is where a test later reads settings.json.
        env.set("VELMORA_DATA_DIR", dir.path().string());
        // A value that a profile change visibly replaces: it becomes empty after "auto" and must
        // still be here after a refused profile.
        settings.comfy_extra_args = "--lowvram";
        settings.comfy_install_dir = (dir.path() / "engine").string();
        // An engine run elsewhere that does not answer: a restart settles at once.
        settings.comfy_managed = false;
        telemetry = std::make_unique<TelemetryHub>(dir.path());
        // Each state is kept as "state detail". With an empty detail the separating space stays,
        // which is why a settled restart reads "idle ".
        engine = std::make_unique<comfy_manager::ComfyManager>(settings, [this](Json e) {
            const JsonObject& o = e.as_object();
            states.push_back(std::string(o.at("state").as_string()) + " " +
                             std::string(o.at("detail").as_string()));
        });
        // No GPU tool and no display cards: each detection is one probe run.
        engine->probe.run = [this](const std::vector<std::string>&, std::chrono::milliseconds) {
            // Counts detections. The empty result means the tool gave nothing, so the automatic
            // choice falls to the CPU profile.
            ++gpu_inits;
            return std::optional<platform::CaptureResult>();
        };
        engine->probe.drm_root = dir.path() / "no-drm";
        // Counts a restart by the manager's own event, not by its states: the route publishes a
        // restarting state too, so counting states would give two for one restart.
        engine->on_event = [this](const std::string& kind, const std::string& message) {
            if (kind == "setup" && message == comfy_manager::RESTARTING_DETAIL) ++restarts;
        };
        router.set_local_test([](const net::Request& req) { return pairing::is_local(req.client_host()); });
        register_launcher_page_route(router);
        register_launcher_api_routes(
            router, LauncherRoutesDeps{
                        .settings = settings,
                        .listen = listen,
                        .telemetry = *telemetry,
                        .launcher_state =
                            [this] {
                                return JsonObject{{"studio_url", "s"}, {"server_mode", settings.server_mode}};
                            },
                        .engine = *engine,
                        .launch_studio_browser =
                            [this](const std::string& url) {
                                studios.push_back(url);
                                return open_ok;
                            },
                    });
        velmora::testing::fail_undeclared_refusals(router);
        server.emplace(router);
    }
    // The engine's stop runs on the server's loop, so it has to finish before the server is
    // destroyed. It also ends a process left by run_engine.
    ~Routes() override {
        server->on_loop(engine->stop());
        server.reset();
    }

    // The content type is sent only along with a body, so a call without one reaches the route
    // with neither.
    Reply call(const std::string& method, const std::string& target, std::string body = {}) {
        velmora::test::Fields headers;
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        return velmora::test::http_request(Endpoint{"127.0.0.1", server->port(), ""}, method, target, headers,
                                           std::move(body));
    }
    // Relies on the feed listing its newest event first.
    std::string newest_event() const {
        return std::string(telemetry->list_events().at(0).at("message").as_string());
    }
    // Until the engine manager has settled `n` restarts (its last state is idle).
    void wait_restarts(int n) {
        // Both conditions are needed: the state is idle before a restart begins as well as after
        // it, and the count rises while the restart is still under way. One call on the loop reads
        // them together.
        const auto settled = [&] {
            return server->call(
                [&] { return restarts == n && engine->state == comfy_manager::EngineState::idle; });
        };
        // Polls up to 2000 times, 5 ms apart, so at least 10 s before giving up. It reports
        // nothing itself; the caller's next expectation fails instead.
        for (int i = 0; i < 2000 && !settled(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // An engine process that runs until the manager stops it.
    void run_engine() {
        server->call([this] {
            platform::SpawnOptions o;
            o.program = "/bin/sh";
            // With exec the shell is replaced by sleep, so the process the manager holds is the
            // one that has to end.
            o.args = {"-c", "exec sleep 600"};
            o.new_session = true;
            engine->proc.emplace(platform::spawn_process(o));
            return true;
        });
    }
    // Returns a copy made on the loop, so the caller can compare it while the engine goes on
    // publishing.
    std::vector<std::string> engine_states() {
        return server->call([this] { return states; });
    }

    velmora::testing::TempDir dir;
    velmora::testing::ScopedEnv env;
    config::Settings settings;
    // Where the server listens: not the stored port (7777).
    config::ListenAddress listen{"0.0.0.0", 7790};
    std::unique_ptr<TelemetryHub> telemetry;
    std::unique_ptr<comfy_manager::ComfyManager> engine;
    // Written on the server's loop; read there too.
    int gpu_inits = 0, restarts = 0;
    bool open_ok = true;
    std::vector<std::string> states, studios;
    net::Router router;
    std::optional<velmora::test::LoopServer> server;
};

TEST_F(Routes, LauncherPageIsTheFileUnchanged) {
    const Reply r = call("GET", "/launcher");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, std::string(render_launcher_html()));
    // With no-cache a browser may store the page but has to check with the server before reusing
    // it.
    EXPECT_EQ(r.header("Cache-Control"), "no-cache");
}

TEST_F(Routes, StateIsTheLauncherState) {
    const Reply r = call("GET", "/api/launcher/state");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(parse(r.body).at("studio_url"), Json("s"));
}

TEST_F(Routes, EmptyProfileStoresAutoWithoutRestartingAStoppedEngine) {
    // A body without "profile" counts as "auto". With no GPU found that resolves to the CPU
    // profile, whose extra arguments are empty, so the earlier "--lowvram" goes.
    const Reply r = call("POST", "/api/launcher/gpu-profile", "{}");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(settings.gpu_profile, "auto");
    EXPECT_EQ(settings.comfy_extra_args, "");
    const Json file = parse(velmora::testing::read_file(dir.path() / "settings.json"));
    EXPECT_EQ(file.at("gpu_profile"), Json("auto"));
    EXPECT_EQ(server->call([this] { return gpu_inits; }), 1);
    EXPECT_EQ(newest_event(), "Выбран профиль видеокарты: Только процессор (CPU)");
    // No process is running, so the change is stored without any engine state or restart.
    EXPECT_TRUE(engine_states().empty());
    EXPECT_EQ(server->call([this] { return restarts; }), 0);
}

TEST_F(Routes, ProfileChangeRestartsARunningEngine) {
    run_engine();
    const Reply r = call("POST", "/api/launcher/gpu-profile", R"({"profile": "lowvram"})");
    ASSERT_EQ(r.status, 200) << r.body;
    wait_restarts(1);
    EXPECT_EQ(server->call([this] { return restarts; }), 1);
    // The route's own state first, then the restart's, which ends the process.
    EXPECT_EQ(engine_states(), (std::vector<std::string>{"restarting Перезагрузка движка…",
                                                         "restarting Перезагрузка движка…", "idle "}));
    EXPECT_FALSE(server->call([this] { return engine->proc_running(); }));
}

TEST_F(Routes, UnknownProfilesChangeNothing) {
    // Profile names are matched exactly: neither other letter case nor a leading space is
    // accepted.
    for (const char* body : {R"({"profile": "AUTO"})", R"({"profile": " auto"})"}) {
        const Reply r = call("POST", "/api/launcher/gpu-profile", body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(parse(r.body).at("detail"), Json("Unknown GPU profile"));
    }
    EXPECT_EQ(settings.comfy_extra_args, "--lowvram");
    // The refusal comes before any detection, so a bad name costs no probe run.
    EXPECT_EQ(server->call([this] { return gpu_inits; }), 0);
}

TEST_F(Routes, ServerModeTakesTruthValues) {
    // The string "false" is not empty and therefore counts as true. A missing key counts as false,
    // and a body that is not an object is refused with 422.
    EXPECT_EQ(
        parse(call("POST", "/api/launcher/server-mode", R"({"enabled": "false"})").body).at("server_mode"),
        Json(true));
    EXPECT_EQ(newest_event(), "Режим сервера включён (доступ из браузера)");
    EXPECT_EQ(parse(call("POST", "/api/launcher/server-mode", "{}").body).at("server_mode"), Json(false));
    EXPECT_EQ(newest_event(), "Режим сервера выключен (только встроенный браузер)");
    EXPECT_EQ(call("POST", "/api/launcher/server-mode", "[1]").status, 422);
}

TEST_F(Routes, OpenStudioUsesTheListeningPortOnLoopback) {
    EXPECT_EQ(parse(call("POST", "/api/launcher/open-studio", "{}").body), Json(JsonObject{{"ok", true}}));
    // The reply's "ok" passes on what the browser launcher returned. The address is recorded
    // either way, so both calls appear in studios.
    open_ok = false;
    EXPECT_EQ(parse(call("POST", "/api/launcher/open-studio").body), Json(JsonObject{{"ok", false}}));
    EXPECT_EQ(studios, (std::vector<std::string>{"http://127.0.0.1:7790", "http://127.0.0.1:7790"}));
}

TEST_F(Routes, EngineRestartClearsErrorsAndAnswersAtOnce) {
    // Put in first so that the emptied list proves the route cleared it.
    telemetry->record_error("system", "t", "m");
    const Reply r = call("POST", "/api/launcher/engine-restart", "{}");
    EXPECT_EQ(parse(r.body), Json(JsonObject{{"ok", true}}));
    EXPECT_TRUE(telemetry->list_errors().empty());
    EXPECT_EQ(newest_event(), "Перезагрузка движка…");
    wait_restarts(1);
    EXPECT_EQ(server->call([this] { return restarts; }), 1);
    // Clearing a list that is already empty still answers ok.
    EXPECT_EQ(parse(call("POST", "/api/launcher/errors/clear", "{}").body), Json(JsonObject{{"ok", true}}));
}

TEST_F(Routes, UiErrorIsCutAndDefaulted) {
    EXPECT_EQ(parse(call("POST", "/api/launcher/ui-error", R"({"message": "   "})").body),
              Json(JsonObject{{"ok", false}}));
    EXPECT_TRUE(telemetry->list_errors().empty());
    // Both texts exceed their limits: 1000 characters are cut to 600 for the message, 40 to 32 for
    // the device. The number in details becomes the string "5", and the absent title gets the
    // default.
    const std::string message(1000, 'm');
    const std::string device(40, 'd');
    const Reply r = call("POST", "/api/launcher/ui-error",
                         serialize(JsonObject{{"message", message}, {"device", device}, {"details", 5}}));
    EXPECT_EQ(parse(r.body), Json(JsonObject{{"ok", true}}));
    const Json e = telemetry->list_errors().at(0);
    EXPECT_EQ(e.at("source"), Json("ui"));
    EXPECT_EQ(e.at("message"), Json(message.substr(0, 600)));
    EXPECT_EQ(e.at("title"), Json("Ошибка интерфейса"));
    EXPECT_EQ(e.at("device"), Json(device.substr(0, 32)));
    EXPECT_EQ(e.at("details"), Json("5"));
}

}  // namespace
}  // namespace velmora::launcher
