// The engine start: its command line and environment, attaching to an engine
// that answers (and not to a guarded or foreign one), and a launch that
// fails.
#include "lifecycle_fixture.hpp"

#include "net/http_client.hpp"
#include "support/engine_standin/engine_standin.hpp"
#include "support/loopback_server.hpp"

namespace velmora::comfy_manager {
namespace {

using namespace testing;

// Returns the value of the first entry with this name, or nullopt when the options do not list it,
// so an absent variable differs from an empty one. The process environment is not looked at: a
// variable the child would merely inherit counts as absent here.
std::optional<std::string> env_of(const platform::SpawnOptions& o, const std::string& name) {
    for (const auto& [k, v] : o.env)
        if (k == name) return v;
    return std::nullopt;
}

struct Start : Lifecycle {
    net::HttpClient http{io.get_executor()};

    Start() {
        // The manager gets a bare pointer; the fixture keeps ownership of the client, so a test
        // has to finish its manager calls before the fixture goes.
        mgr->http = &http;
        // This port comes back in VELMORA_STUDIO_URL, which is how the command line test tells
        // that the value was taken from the settings.
        settings.port = 7781;
        settings.comfy_url = "http://127.0.0.1:1";  // nothing answers there
    }
    // An engine that counts as installed, with nothing left to set up.
    void install_engine(const std::string& python_body) {
        // Each of these files only has to exist for the engine to count as installed; the script
        // standing in for python.exe is the one that really runs, so its body decides how the
        // launch behaves.
        write_text(engine / "ComfyUI" / "main.py", "");
        write_script(engine / "python_embeded" / "python.exe", python_body);
        // One marker for each required pack; a pack without its marker would count as still to be
        // installed.
        for (const NodePack& p : REQUIRED_NODE_PACKS) write_text(custom_nodes / p.name / ".velmora_installed", "{}");
        write_text(dir.path() / "data" / ".starter_models_done", "");
    }
};

TEST_F(Start, CommandLineAndEnvironment) {
    // The port comes from the argument, not from comfy_url, whose port is 1 here. The extra
    // arguments go last and in the given order, after the fixed ones.
    const platform::SpawnOptions o = mgr->_engine_spawn_options(8190, {"--lowvram", "--preview-method", "auto"});
    EXPECT_EQ(o.program, engine / "python_embeded" / "python.exe");
    EXPECT_EQ(o.args, (std::vector<std::string>{"-s", "ComfyUI/main.py", "--windows-standalone-build",
                                                "--disable-auto-launch", "--disable-metadata", "--listen",
                                                "127.0.0.1", "--port", "8190", "--lowvram", "--preview-method",
                                                "auto"}));
    EXPECT_EQ(o.cwd, engine);
    EXPECT_EQ(o.output, platform::OutputMode::merged_pipe);
    EXPECT_EQ(o.stdin_mode, platform::StdinMode::null_device);
    // A session of its own makes the engine the leader of a process group, apart from the group of
    // the program that starts it.
    EXPECT_TRUE(o.new_session);
    EXPECT_TRUE(o.die_with_parent);
    // Python buffers its output in blocks when writing to a pipe; with this set, lines reach the
    // reader as they are printed.
    EXPECT_EQ(env_of(o, "PYTHONUNBUFFERED"), "1");
    EXPECT_EQ(env_of(o, "VELMORA_STUDIO_URL"), "http://127.0.0.1:7781");
    // Never an open engine: the token is always there.
    EXPECT_EQ(env_of(o, "VELMORA_COMFY_TOKEN"), mgr->internal_token);
    EXPECT_EQ(mgr->internal_token.size(), 48u);
    // The default profile of the fixture does not set this variable; the next test covers the
    // profile that does.
    EXPECT_FALSE(env_of(o, "PYTORCH_TUNABLEOP_ENABLED"));
}

TEST_F(Start, AmdSetUpsKeepAnInheritedTunableOpValue) {
    settings.gpu_profile = "amd_rdna3";
    // Cleared first, since a value set on the machine running the tests would hide the default of
    // "0".
    env.unset("PYTORCH_TUNABLEOP_ENABLED");
    EXPECT_EQ(env_of(mgr->_engine_spawn_options(8188, {}), "PYTORCH_TUNABLEOP_ENABLED"), "0");
    env.set("PYTORCH_TUNABLEOP_ENABLED", "1");
    // With a value already in the environment the options leave the variable out, so the child
    // inherits "1" instead of having it overwritten by "0".
    EXPECT_FALSE(env_of(mgr->_engine_spawn_options(8188, {}), "PYTORCH_TUNABLEOP_ENABLED"));
}

TEST_F(Start, NotManagedDoesNothing) {
    settings.comfy_managed = false;
    run(mgr->ensure_and_start());
    EXPECT_TRUE(states.empty());
    // An empty gpu shows that the call returned before GPU detection, not merely before the
    // launch.
    EXPECT_FALSE(mgr->gpu);
}

TEST_F(Start, AnEngineThatAnswersIsAttached) {
    standin::EngineStandin open_engine(io.get_executor());
    // Port 0 lets the system pick a free port, so url() is read only after start.
    open_engine.start(0);
    settings.comfy_url = open_engine.url();
    run(mgr->ensure_and_start());
    EXPECT_EQ(state_lines(), std::vector<std::string>{"running|Движок подключён"});
    EXPECT_TRUE(mgr->attached_external);
    EXPECT_FALSE(mgr->proc);
    // The engine's configuration file is written even when nothing is launched and the folder
    // holds no engine.
    EXPECT_TRUE(fs::is_regular_file(engine / "velmora_comfy.json"));
    EXPECT_TRUE(log->has("INFO [ComfyUI] Уже запущен на " + settings.comfy_url + " — подключаюсь к нему."));
    run(mgr->stop());
    run(open_engine.stop());
}

// The status and body are sent in answer to every request, whatever its path. The name becomes
// part of the test name, so it may hold only letters, digits and underscores.
struct ForeignCase {
    const char* name;
    int status;
    const char* body;
};

class Foreign : public Start, public ::testing::WithParamInterface<ForeignCase> {};

// A listener that gives the wrong answer must be treated like no engine at all: the start goes on
// to the installation, whose failure is what the state then shows.
TEST_P(Foreign, IsNotAttached) {
    test::LoopbackServer other(io, [](const test::ReceivedRequest&, test::tcp::socket& s) {
        return test::write_answer(s, GetParam().status, {}, GetParam().body);
    });
    settings.comfy_url = other.url("");
    mgr->sources.release_base = "http://127.0.0.1:1/";  // the install then fails at once
    // A checksum is present so that the start does not end at the missing checksum, which the
    // Unpinned cases cover. Its 64 characters are the length of a SHA-256 in hex.
    mgr->sources.release_sha256 = {{"nvidia", std::string(64, 'a')}};
    // A failed installation is reported through the state and the log and does not throw, unlike
    // the failed launch further down.
    run(mgr->ensure_and_start());
    EXPECT_FALSE(mgr->attached_external);
    EXPECT_EQ(mgr->state, EngineState::error);
    // rfind with position 0 tests for a prefix; the rest of the text depends on the error met.
    EXPECT_EQ(mgr->detail.rfind("Ошибка установки движка: ", 0), 0u) << mgr->detail;
    EXPECT_EQ(mgr->setup_total, 0);
    EXPECT_TRUE(log->has("ERROR [ComfyUI] Ошибка установки/настройки: "));
}

INSTANTIATE_TEST_SUITE_P(ComfyManager, Foreign,
                         ::testing::Values(ForeignCase{"guarded", 403, R"({"error":"no"})"},
                                           ForeignCase{"plain_text", 200, "OK"}),
                         [](const auto& info) { return std::string(info.param.name); });

// No engine answers and no archive can be installed: the state that
// /api/status and the launcher show, and the log line, say what to do.
struct UnpinnedCase {
    const char* name;
    const char* lang;
    // Kept apart because the state shows the lead-in followed by the message, while the log line
    // carries the message without it.
    std::string lead_in, message_start;
};

class Unpinned : public Start, public ::testing::WithParamInterface<UnpinnedCase> {};

TEST_P(Unpinned, StartSaysWhatToDo) {
    settings.lang = GetParam().lang;
    mgr->sources.release_sha256.clear();
    run(mgr->ensure_and_start());
    EXPECT_EQ(mgr->state, EngineState::error);
    const std::string detail(mgr->status().at("detail").as_string());
    const std::string& lead_in = GetParam().lead_in;
    // Has to be an ASSERT: the substr below relies on the lead-in being there and would throw on a
    // shorter text.
    ASSERT_EQ(detail.rfind(lead_in + GetParam().message_start, 0), 0u) << detail;
    for (const char* advice : {"comfy_url", "VELMORA_COMFY_URL", "cmake -DCOMFY_SHA256_NVIDIA=<SHA-256>"})
        EXPECT_NE(detail.find(advice), std::string::npos) << advice << "\n" << detail;
    // The log heading stays Russian for both languages; only the message after it follows the
    // setting. For "en", "Engine install error: " is cut off and the English message remains.
    EXPECT_TRUE(log->has("ERROR [ComfyUI] Ошибка установки/настройки: " + detail.substr(lead_in.size())));
}

INSTANTIATE_TEST_SUITE_P(ComfyManager, Unpinned,
                         ::testing::Values(UnpinnedCase{"russian", "ru", "Ошибка установки движка: ",
                                                        "Для сборки ComfyUI «nvidia» не задана"},
                                           UnpinnedCase{"english", "en", "Engine install error: ",
                                                        "No archive checksum is built in"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Start, TheStandInWithAnotherTokenIsNotAttached) {
    standin::EngineStandin guarded(io.get_executor(), std::string("another-token"));
    guarded.start(0);
    settings.comfy_url = guarded.url();
    EXPECT_FALSE(run(mgr->_is_port_open()));
    run(guarded.stop());
}

struct LaunchFailure {
    const char* name;
    const char* url;
    bool runnable;
    const char* detail_start;
};

class FailedLaunch : public Start, public ::testing::WithParamInterface<LaunchFailure> {};

TEST_P(FailedLaunch, EndsInErrorAndReachesTheCaller) {
    install_engine("exit 0");
    // Without any execute bit the start of the program fails, for root as well.
    if (!GetParam().runnable) fs::permissions(engine / "python_embeded" / "python.exe", fs::perms::owner_read);
    // In the second case the script could run, but 99999 is above the highest port, 65535, so the
    // failure comes from the address.
    settings.comfy_url = GetParam().url;
    EXPECT_THROW(run(mgr->ensure_and_start()), std::exception);
    EXPECT_EQ(mgr->state, EngineState::error);
    EXPECT_EQ(mgr->detail.rfind(GetParam().detail_start, 0), 0u) << mgr->detail;
    EXPECT_FALSE(mgr->proc);
    EXPECT_TRUE(log->has("ERROR [ComfyUI] Не удалось запустить движок: "));
}

INSTANTIATE_TEST_SUITE_P(
    ComfyManager, FailedLaunch,
    ::testing::Values(
        LaunchFailure{"not_executable", "http://127.0.0.1:1", false, "Не удалось запустить движок: cannot start "},
        LaunchFailure{"port_out_of_range", "http://127.0.0.1:99999", true,
                      "Не удалось запустить движок: неверный порт в адресе движка: 99999"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Start, ARunningEngineIsNotStartedTwice) {
    // exec replaces the shell, so the recorded pid is that of the sleep itself and stopping it
    // leaves no child behind.
    install_engine("echo starting; exec sleep 600");
    run(mgr->ensure_and_start());
    ASSERT_TRUE(mgr->proc_running());
    const pid_t first = mgr->proc->pid();
    // Nothing answers on port 1, so the engine stays in warming. The second call therefore cannot
    // attach to an answering engine and has to notice its own running process.
    EXPECT_EQ(mgr->state, EngineState::warming);
    run(mgr->ensure_and_start());
    EXPECT_EQ(mgr->proc->pid(), first);
    run(mgr->stop());
    EXPECT_FALSE(mgr->proc);
}

}  // namespace
}  // namespace velmora::comfy_manager
