// The managed engine through the real server: an installed test engine
// (its interpreter a shim that serves the stand-in engine) reaches
// "running"; new engine arguments restart it with them; the server's SIGTERM
// ends it with the whole engine tree, and its SIGKILL takes the engine along.
#include "running_server.hpp"

#include "support/process_tree.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using velmora::testing::none_running;
using velmora::testing::read_pid;
using velmora::testing::write_file;

// An installed engine with nothing left to set up; its interpreter logs its
// arguments and ids and serves the stand-in engine as its child.
struct TestEngine {
    velmora::testing::TempDir dir;
    fs::path root = dir.path() / "engine";
    fs::path log = dir.path() / "argv.log";
    fs::path engine_pid = dir.path() / "engine.pid";
    fs::path standin_pid = dir.path() / "standin.pid";

    explicit TestEngine(const fs::path& data) {
        write_file(root / "ComfyUI" / "main.py", "");
        for (const char* pack : {"ComfyUI-GGUF", "comfyui_controlnet_aux"})
            write_file(root / "ComfyUI" / "custom_nodes" / pack / ".velmora_installed",
                       R"({"nodes_version": 1, "req_sha256": ""})");
        write_file(root / "velmora_comfy.json", R"({"nodes_version": 1})");
        write_file(data / ".starter_models_done", "");
        const fs::path shim = root / "python_embeded" / "python.exe";
        write_file(shim,
                   "#!/bin/sh\n"
                   "echo \"ARGV $*\" >> '" +
                       log.string() +
                       "'\n"
                       "echo $$ > '" +
                       engine_pid.string() +
                       "'\n"
                       "while [ $# -gt 0 ]; do [ \"$1\" = --port ] && port=$2; shift; done\n"
                       "echo 'Starting server'\n"
                       "'" VELMORA_ENGINE_STANDIN
                       "' --port \"$port\" --token \"$VELMORA_COMFY_TOKEN\" &\n"
                       "echo $! > '" +
                       standin_pid.string() +
                       "'\n"
                       "wait\n"
                       "exit 3\n");
        fs::permissions(shim, fs::perms::owner_all);
    }
    std::vector<pid_t> tree() const {
        std::vector<pid_t> out;
        for (const auto& f : {engine_pid, standin_pid})
            if (auto p = read_pid(f)) out.push_back(*p);
        return out;
    }
};

struct ManagedServer {
    velmora::testing::TempDir data_home;
    TestEngine engine{data_home.path() / "data"};
    std::unique_ptr<test::RunningServer> server;

    ManagedServer() {
        const std::string engine_url = "http://127.0.0.1:" + std::to_string(test::free_port());
        server = std::make_unique<test::RunningServer>(
            std::map<std::string, std::string>{{"VELMORA_COMFY_MANAGED", "1"},
                                               {"VELMORA_COMFY_URL", engine_url},
                                               {"VELMORA_COMFY_DIR", engine.root.string()},
                                               {"VELMORA_DATA_DIR", (data_home.path() / "data").string()}});
    }
    std::string state() const {
        const auto a = server->call("GET", "/api/comfy/managed");
        return a.status == 200 ? std::string(a.json().at("state").as_string()) : "";
    }
    // Polls (bounded) until the engine manager reports `want`.
    bool reaches(const std::string& want) const {
        for (int i = 0; i < 1200; ++i) {
            if (state() == want) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

TEST(ComfyLifecycle, RunningRestartWithNewArgumentsAndSigterm) {
    ManagedServer m;
    ASSERT_TRUE(m.server->listening) << m.server->process->output();
    ASSERT_TRUE(m.reaches("running")) << m.server->process->output();
    const std::vector<pid_t> first = m.engine.tree();
    ASSERT_EQ(first.size(), 2u);

    fs::remove(m.engine.standin_pid);
    const auto a =
        m.server->call("PUT", "/api/settings", {}, R"({"comfy_extra_args": "--lowvram --cpu-vae"})");
    ASSERT_EQ(a.status, 200) << a.body;
    for (int i = 0; i < 1200 && !read_pid(m.engine.standin_pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(m.reaches("running")) << m.server->process->output();
    EXPECT_TRUE(none_running(first));
    const std::string argv = velmora::testing::read_file(m.engine.log);
    EXPECT_NE(argv.rfind(" --lowvram --cpu-vae\n"), std::string::npos) << argv;

    const std::vector<pid_t> second = m.engine.tree();
    m.server->process->signal(SIGTERM);
    EXPECT_EQ(m.server->process->wait(), 0) << m.server->process->output();
    EXPECT_TRUE(none_running(second));
}

TEST(ComfyLifecycle, AKilledServerTakesTheEngineAlong) {
    ManagedServer m;
    ASSERT_TRUE(m.server->listening) << m.server->process->output();
    ASSERT_TRUE(m.reaches("running")) << m.server->process->output();
    const std::vector<pid_t> tree = m.engine.tree();
    ASSERT_EQ(tree.size(), 2u);
    m.server->process->signal(SIGKILL);
    m.server->process->wait();
    EXPECT_TRUE(none_running({tree.front()}));  // the engine process itself
    // Its child, the stand-in, loses its parent and ends the run of this
    // test engine; the rest of the tree is a real engine's own affair.
    ::kill(tree.back(), SIGKILL);
}

}  // namespace
}  // namespace velmora::app
