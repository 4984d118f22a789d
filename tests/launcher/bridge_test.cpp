// The launcher's script bridge against a scripted server: down, refusing
// with an error object or plain text, never answering; and its update
// operations.
#include "launcher/bridge.hpp"

#include "core/json.hpp"
#include "scripted_server.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

namespace velmora::launcher {
namespace {

using testing::Scripted;
using testing::ScriptedServer;

// Tests look for this pair_code to see that an answer came from the scripted server.
const std::string STATE = R"({"studio_url": "http://127.0.0.1:1", "pair_code": "123456"})";

// A missing file reads as empty text and so gives null, which is how a test sees that nothing was
// stored.
Json settings_file(const std::filesystem::path& data) {
    std::ifstream in(data / "settings.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.empty() ? Json(nullptr) : parse(text);
}

class Bridge : public ::testing::Test {
protected:
    // Set before build() makes a runtime, so the settings the bridge writes land in the temporary
    // folder.
    Bridge() { env.set("VELMORA_DATA_DIR", dir.path().string()); }

    // A runtime on `port` whose server command is `script`, and its bridge
    // with recorded desktop services.
    void build(int port, const std::string& script = "exit 0") {
        config::Settings s;
        s.port = port;
        RuntimeOptions o;
        // The default script ends at once, so a test that needs a living child must pass a longer
        // one.
        o.server_command = {"/bin/sh", "-c", script};
        // Waiting for the server takes many attempts; a pause of one millisecond keeps ninety of
        // them short.
        o.attempt_pause = std::chrono::milliseconds(1);
        // A fixed answer keeps the tests independent of the machine's graphics hardware.
        o.detect_gpu = [] { return comfy_manager::GpuInfo{"cpu", "CPU", 0, ""}; };
        o.launch_studio_browser = [this](const std::string& url) {
            windows.push_back(url);
            return true;
        };
        // The runtime comes first because the bridge is built on a reference to it.
        rt = std::make_unique<LauncherRuntime>(s, false, o);
        BridgeSystem system;
        system.copy_to_clipboard = [this](const std::string& text) {
            copied.push_back(text);
            return true;
        };
        system.open_url = [](const std::string&) { return true; };
        // The function is counted and dropped without being called, so no installer can start from
        // a test.
        system.start_detached = [this](std::function<void()>) { ++handovers; };
        bridge = std::make_unique<LauncherBridge>(*rt, system);
    }
    // Nothing listens on the port.
    void build_down() {
        int port = 0;
        {
            // The server holds the port only until the inner block ends. After that a connection
            // to the same number finds no listener.
            ScriptedServer gone([](const auto&) { return Scripted{}; });
            port = gone.port();
        }
        build(port);
    }

    // Members are destroyed in reverse order: the bridge goes before the runtime it was built on,
    // and the temporary folder goes last.
    velmora::testing::TempDir dir;
    velmora::testing::ScopedEnv env;
    std::vector<std::string> windows, copied;
    int handovers = 0;
    std::unique_ptr<LauncherRuntime> rt;
    std::unique_ptr<LauncherBridge> bridge;
};

TEST_F(Bridge, ServerDownGivesTheLaunchersOwnAnswers) {
    build_down();
    const Json st = bridge->get_state();
    EXPECT_EQ(st.at("booting"), Json(true));
    EXPECT_EQ(st.at("studio_url"), Json(rt->base_url));
    // With no server to ask, the launcher opens its own window at base_url and still reports
    // success. Restarting the engine and clearing errors have no such local substitute and give a
    // plain "ok": false.
    EXPECT_EQ(bridge->open_studio(JsonObject()), Json(JsonObject{{"ok", true}}));
    EXPECT_EQ(windows, std::vector<std::string>{rt->base_url});
    EXPECT_EQ(bridge->restart_engine(), Json(JsonObject{{"ok", false}}));
    EXPECT_EQ(bridge->clear_errors(), Json(JsonObject{{"ok", false}}));
    // The code is trimmed and lowered before it is stored, so " EN " reaches the file as "en".
    EXPECT_EQ(bridge->set_lang(JsonObject{{"lang", " EN "}}), Json("en"));
    EXPECT_EQ(settings_file(dir.path()).at("lang"), Json("en"));
    EXPECT_EQ(bridge->get_lang(), Json("en"));
    EXPECT_TRUE(bridge->get_updates().as_object().contains("status"));
    EXPECT_TRUE(bridge->download_update().as_object().contains("status"));
    EXPECT_EQ(bridge->apply_update(JsonObject()), Json(JsonObject{{"ok", false}, {"error", "apply_failed"}}));
    EXPECT_EQ(handovers, 0);
}

TEST_F(Bridge, ErrorObjectsPassThroughAndPlainTextFallsBack) {
    // Three routes fail in different ways and the rest answer with STATE. A JSON object sent with
    // an error status reaches the caller with http_status added, while plain text counts as no
    // usable answer.
    ScriptedServer server([](const velmora::test::ReceivedRequest& r) {
        if (r.target == "/api/launcher/gpu-profile") return Scripted{400, R"({"detail": "Unknown GPU profile"})"};
        if (r.target == "/api/launcher/open-studio") return Scripted{500, "Internal Server Error", "text/plain"};
        if (r.target == "/api/launcher/engine-restart") return Scripted{403, R"({"detail": "Only on this PC"})"};
        return Scripted{200, STATE};
    });
    build(server.port());
    EXPECT_EQ(bridge->set_gpu_profile(JsonObject{{"profile", "nope"}}),
              Json(JsonObject{{"detail", "Unknown GPU profile"}, {"http_status", 400}}));
    // The 500 carries plain text, so the bridge falls back to opening the window itself, hence the
    // one recorded window.
    EXPECT_EQ(bridge->open_studio(), Json(JsonObject{{"ok", true}}));
    EXPECT_EQ(windows.size(), 1u);
    EXPECT_EQ(bridge->restart_engine().at("http_status"), Json(403));
    EXPECT_EQ(bridge->reset_pair().at("pair_code"), Json("123456"));
    EXPECT_EQ(server.count("/api/pair/reset"), 1u);
}

TEST_F(Bridge, OpenStudioRefusalNamesTheReason) {
    ScriptedServer server([](const auto&) { return Scripted{403, R"({"detail": "Only on this PC"})"}; });
    build(server.port());
    // An error object is a real refusal, so there is no fallback window here. Its detail fills
    // both reason and message.
    EXPECT_EQ(bridge->open_studio(),
              Json(JsonObject{{"ok", false}, {"reason", "Only on this PC"}, {"message", "Only on this PC"}}));
    EXPECT_TRUE(windows.empty());
}

TEST_F(Bridge, LastStateStandsWhileTheStartedServerRuns) {
    // Atomic because the handler reads it on the server's side while the test thread changes it.
    std::atomic<int> phase{0};
    ScriptedServer server([&](const auto&) {
        if (phase == 0) return Scripted{404, "<html>", "text/html"};
        if (phase == 1) return Scripted{200, STATE};
        return Scripted{500, R"({"detail": "busy"})"};
    });
    // With exec the shell is replaced by sleep, so the child that the runtime stops is the
    // sleeping process itself and not a shell around it.
    build(server.port(), "exec sleep 60");
    rt->start();
    // In phase 0 the server answers 404 with HTML, so the wait uses up its attempts without a
    // usable state.
    rt->_wait_server_thread();  // ninety quick attempts; the child runs on
    phase = 1;
    EXPECT_EQ(bridge->get_state().at("pair_code"), Json("123456"));
    phase = 2;
    // The server now answers 500, but its process still runs, so the state from phase 1 is given
    // again.
    EXPECT_EQ(bridge->get_state().at("pair_code"), Json("123456"));
    rt->stop();
    // Once the child is stopped the remembered state no longer counts, and the launcher's own
    // booting state comes back.
    EXPECT_EQ(bridge->get_state().at("booting"), Json(true));
}

TEST_F(Bridge, NeverAnsweringServerGivesNotOkAfterTheTimeOut) {
    // The last field makes the server take the request and send nothing, so the call can end only
    // by the client's time limit. The bridge then answers as it does when the server is down.
    ScriptedServer server([](const auto&) { return Scripted{200, "", "", true}; });
    build(server.port());
    EXPECT_EQ(bridge->clear_errors(), Json(JsonObject{{"ok", false}}));
}

TEST_F(Bridge, CopyTextSkipsEmptyText) {
    build_down();
    EXPECT_EQ(bridge->copy_text(""), Json(false));
    EXPECT_EQ(bridge->copy_text(nullptr), Json(false));
    EXPECT_EQ(bridge->copy_text("http://x 😀"), Json(true));
    // A single entry shows that the empty and null calls returned false without touching the
    // clipboard, and that text outside ASCII arrives unchanged.
    EXPECT_EQ(copied, std::vector<std::string>{"http://x 😀"});
}

struct ChannelRow {
    const char* name;
    Json body;
    const char* stored;  // null: refused
};

// Joins the shared fixture with a row parameter, so the rows use the same build functions as the
// plain tests.
class BridgeChannel : public Bridge, public ::testing::WithParamInterface<ChannelRow> {};

TEST_P(BridgeChannel, StoredLocallyFirstThenTheLauncherState) {
    build_down();
    const Json answer = bridge->set_update_channel(GetParam().body);
    // A refused channel must leave no trace: the check comes before the write, so settings.json
    // still reads as null.
    if (!GetParam().stored) {
        EXPECT_EQ(answer, Json(JsonObject{{"ok", false}, {"detail", "Invalid update channel"}}));
        EXPECT_TRUE(settings_file(dir.path()).is_null());
        return;
    }
    EXPECT_TRUE(answer.as_object().contains("studio_url"));
    EXPECT_EQ(settings_file(dir.path()).at("update_channel"), Json(GetParam().stored));
    // The running launcher's settings must change along with the file, or the two would disagree
    // until a restart.
    EXPECT_EQ(rt->settings.update_channel, GetParam().stored);
}

// The body may be an object with "channel" or the bare value. Blanks and case are ignored, so "
// Beta " is stored as "beta"; an empty object or null means "auto", and an unknown name is
// refused.
INSTANTIATE_TEST_SUITE_P(Rows, BridgeChannel,
                         ::testing::Values(ChannelRow{"object_with_blanks", JsonObject{{"channel", " Beta "}}, "beta"},
                                           ChannelRow{"plain_text", Json("stable"), "stable"},
                                           ChannelRow{"empty_object", JsonObject(), "auto"},
                                           ChannelRow{"null", Json(nullptr), "auto"},
                                           ChannelRow{"unknown", Json("nightly"), nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Bridge, SetLangWritesOnlyTheLanguageOverAFreshRecord) {
    build_down();
    // The server changed a setting after the launcher loaded its record.
    config::Settings server_side = config::load_settings();
    config::update_settings(server_side, JsonObject{{"gpu_profile", "lowvram"}});
    // "de" is not an accepted language here, so the answer and the stored value are both "ru".
    EXPECT_EQ(bridge->set_lang("de"), Json("ru"));
    const Json file = settings_file(dir.path());
    EXPECT_EQ(file.at("lang"), Json("ru"));
    // Writing the launcher's whole older record would undo the server's change; this value
    // survives because only the language is put over what the file now holds.
    EXPECT_EQ(file.at("gpu_profile"), Json("lowvram"));
}

struct ApplyRow {
    const char* name;
    Scripted answer;
    Json expected;
};

class BridgeApply : public Bridge, public ::testing::WithParamInterface<ApplyRow> {};

TEST_P(BridgeApply, HandsOverOnlyAVerifiedInstaller) {
    const ApplyRow row = GetParam();
    ScriptedServer server([&](const auto&) { return row.answer; });
    build(server.port());
    EXPECT_EQ(bridge->apply_update(JsonObject{{"spawn", true}, {"freeze_wait_sec", 0}}), row.expected);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    // The caller asked for spawn true, yet the server receives false: the bridge overrides that
    // member so the server does not start the installer, and passes the other members on as given.
    EXPECT_EQ(parse(seen[0].body), Json(JsonObject{{"spawn", false}, {"freeze_wait_sec", 0}}));
    EXPECT_EQ(handovers, 0);
}

// A reply without an installer path, a refusal and a reply already marked as spawned go back to
// the caller, the refusal with its status added. A path that is not yet spawned makes the bridge
// check the installer itself, and this one fails, so the server's "ok": true becomes
// installer_unverified.
INSTANTIATE_TEST_SUITE_P(
    Rows, BridgeApply,
    ::testing::Values(
        ApplyRow{"no_installer_path", Scripted{200, R"({"ok": true})"}, JsonObject{{"ok", true}}},
        ApplyRow{"refused", Scripted{409, R"({"detail": "no update"})"},
                 JsonObject{{"detail", "no update"}, {"http_status", 409}}},
        ApplyRow{"spawned_by_the_server", Scripted{200, R"({"ok": true, "installer_path": "/x", "spawned": true})"},
                 JsonObject{{"ok", true}, {"installer_path", "/x"}, {"spawned", true}}},
        ApplyRow{"unverified_installer",
                 Scripted{200, R"({"ok": true, "installer_path": "/tmp/evil.exe", "args": ["/x"], "spawned": false})"},
                 JsonObject{{"ok", false}, {"error", "installer_unverified"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Bridge, CheckUpdatesTakesTheServersStatus) {
    ScriptedServer server([](const auto&) { return Scripted{200, R"({"status": "up_to_date"})"}; });
    build(server.port());
    // The server's object comes back unchanged, with nothing of the launcher's own status mixed
    // in.
    EXPECT_EQ(bridge->check_updates(JsonObject()), Json(JsonObject{{"status", "up_to_date"}}));
}

}  // namespace
}  // namespace velmora::launcher
