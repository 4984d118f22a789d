// The managed install end to end, in process: a pinned test archive and the
// starter models on loopback servers, two packs with requirements, shims of
// nvidia-smi, git and the engine's interpreter (which runs the stand-in
// engine with the token of its environment). Then the engine's output, the
// client's connection, a crash, a restart and the stop; and a stop during a
// slow download.
#include "comfy/client/client.hpp"
#include "comfy_manager/engine_config.hpp"
#include "core/file_digest.hpp"
#include "lifecycle_fixture.hpp"
#include "net/http_client.hpp"
#include "seven_zip.hpp"
#include "support/archive_server.hpp"
#include "support/process_tree.hpp"

#include <signal.h>

#include <boost/asio/ip/tcp.hpp>

#include <random>

namespace velmora::comfy_manager {
namespace {

using namespace testing;
using velmora::testing::none_running;
using velmora::testing::read_file;
using velmora::testing::read_pid;

// Stored data past the 16 MiB of the ranged download.
std::string padding() {
    std::mt19937 gen(7);
    // 17u << 20 is 17,825,792 bytes, one MiB more than 16 MiB (16,777,216). The seed is fixed, so
    // the bytes are the same on every run, and pseudo-random bytes would not shrink even if they
    // were packed.
    std::string out(17u << 20, '\0');
    for (auto& c : out) c = static_cast<char>(gen());
    return out;
}

// Port 0 lets the system pick an unused port. The acceptor closes on return, so the number is free
// but not reserved: another process could take it before the engine listens there.
int free_port(asio::io_context& io) {
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

// The servers, the HTTP client and the manager's coroutines share the one `io` of the base, so
// nothing is served unless a test drives the loop through `run` or `until`. The path members build
// on `dir`, which the base has already constructed.
struct Install : Lifecycle {
    fs::path bin = dir.path() / "bin";
    fs::path py_log = dir.path() / "python.log";
    fs::path git_log = dir.path() / "git.log";
    fs::path standin_pid = dir.path() / "standin.pid";
    net::HttpClient http{io.get_executor()};
    // Held by pointer because its content is the archive, which exists only once the constructor
    // has packed it.
    std::unique_ptr<test::ArchiveServer> release;
    test::ArchiveServer hub{io, std::string(1100000, 'w')};
    std::vector<std::pair<int, std::string>> crashes;

    Install() {
        // The shim folder comes first, so a program looked up by name is found there before the
        // system's. /usr/bin and /bin stay because the shims themselves call tools such as touch.
        env.set("PATH", bin.string() + ":/usr/bin:/bin");
        write_script(bin / "nvidia-smi", "echo 'NVIDIA GeForce RTX 4090, 24564, 572.16'");
        // Logs each call. The first checkout creates git.once and exits 1, later checkouts find
        // the file and exit 0, and other commands match no case and also end with 0. This forces
        // the path of a failed checkout, a fetch and a second checkout.
        write_script(bin / "git", "echo \"$*\" >> '" + git_log.string() + "'\n"
                                  "case \"$*\" in *checkout*) [ -f '" + (dir.path() / "git.once").string() +
                                      "' ] && exit 0; touch '" + (dir.path() / "git.once").string() +
                                      "'; exit 1;; esac");
        // The base replaced the probe's `run` with one that gives no result. A fresh probe brings
        // back the default, which can then find the nvidia-smi shim. The assignment also resets
        // `drm_root`, so that has to be set again after it.
        mgr->probe = GpuProbe{};
        mgr->probe.drm_root = dir.path() / "no-drm";
        mgr->http = &http;
        mgr->on_crash = [this](int code, std::string tail) -> asio::awaitable<void> {
            crashes.emplace_back(code, std::move(tail));
            co_return;
        };
        settings.comfy_url = "http://127.0.0.1:" + std::to_string(free_port(io));

        const fs::path archive = dir.path() / "ComfyUI_windows_portable_nvidia.7z";
        // The entries sit under one top folder, while the tests expect main.py at engine/ComfyUI,
        // so unpacking has to drop that folder. The interpreter needs mode 0755, because it is a
        // shell script that is run directly.
        write_7z(archive,
                 {{"ComfyUI_windows_portable", "", Entry::dir},
                  {"ComfyUI_windows_portable/ComfyUI/main.py", "# engine\n"},
                  {"ComfyUI_windows_portable/ComfyUI/.git/HEAD", "ref: refs/heads/master\n"},
                  {"ComfyUI_windows_portable/ComfyUI/models/checkpoints", "", Entry::dir},
                  {"ComfyUI_windows_portable/ComfyUI/padding.bin", padding()},
                  {"ComfyUI_windows_portable/python_embeded/python.exe", python_shim(), Entry::file, 0755}},
                 true);
        // The server takes the bytes and the digest is computed from the same file, so both must
        // happen before the archive is removed below. Afterwards the download is the one way for
        // the manager to get it.
        release = std::make_unique<test::ArchiveServer>(io, read_file(archive));
        mgr->sources.release_base = release->url("/files/");
        mgr->sources.release_sha256 = {{"nvidia", sha256_file(archive)}};
        mgr->sources.hub_base = hub.url("");
        mgr->sources.style_lora_owner = "owner-a";
        mgr->sources.embeddings_owner = "owner-b";
        // The hub's body is 1,100,000 times the letter w, which could not match the digest of a
        // real model, so no digests are expected for the starter models.
        mgr->sources.starter_sha256.clear();
        fs::remove(archive);

        // Each pack keeps one line after the torch filter, gguf>=0.13 here and opencv-python
        // below, so pip has work to do for both.
        write_text(mgr->bundled_nodes_dir / "ComfyUI-GGUF" / "requirements.txt", "gguf>=0.13\ntorch\n");
        write_text(mgr->bundled_nodes_dir / "comfyui_controlnet_aux" / "requirements.txt", "opencv-python\n");
    }

    // The portable build's interpreter: logs its arguments, environment and
    // folder; answers pip with 0; else prints the engine's start-up lines
    // and serves the stand-in engine as its child, then exits 3.
    std::string python_shim() const {
        const std::string log_file = "'" + py_log.string() + "'";
        // A call starting with -m ends before the ENV line, so only engine launches log their
        // environment. The loop shifts through the arguments until $1 is --port and takes the next
        // word. $! is the pid of the child, saved so a test can kill it alone. `wait` returns once
        // the child is gone, however it ended, and the script then exits 3.
        return "#!/bin/sh\n"
               "echo \"ARGV $*\" >> " + log_file + "\n"
               "[ \"$1\" = -m ] && exit 0\n"
               "echo \"ENV token=$VELMORA_COMFY_TOKEN studio=$VELMORA_STUDIO_URL unbuffered=$PYTHONUNBUFFERED "
               "pwd=$(pwd)\" >> " + log_file + "\n"
               "while [ $# -gt 0 ]; do [ \"$1\" = --port ] && port=$2; shift; done\n"
               "echo 'Total VRAM 24564 MB, total RAM 65536 MB'\n"
               "echo 'pytorch version: 2.5.1'\n"
               "echo 'Adding extra search path checkpoints models/checkpoints'\n"
               "echo 'Import times for custom nodes:'\n"
               "echo 'Starting server'\n"
               "'" VELMORA_ENGINE_STANDIN "' --port \"$port\" --token \"$VELMORA_COMFY_TOKEN\" &\n"
               "echo $! > '" + standin_pid.string() + "'\n"
               "echo \"To see the GUI go to: http://127.0.0.1:$port\"\n"
               "wait\n"
               "exit 3\n";
    }
    // Runs the loop until `done` holds (bounded).
    template <class F>
    bool until(F done) {
        // 12000 rounds of 10 ms limit the wait to about two minutes. The condition is read between
        // rounds on the thread that runs the handlers, and once more at the end, so a timeout
        // comes back as false instead of hanging the test.
        for (int i = 0; i < 12000 && !done(); ++i) io.run_for(std::chrono::milliseconds(10));
        return done();
    }
    void start() {
        // Spawned as a task and not passed to `run` directly, so that the wait can be bounded. A
        // failed ASSERT leaves only this function: the test is marked as failed, but its caller
        // goes on.
        net::Task task = net::Task::spawn(io.get_executor(), mgr->ensure_and_start(), "start");
        ASSERT_TRUE(until([&] { return task.done(); }));
        run(task.join());
    }
    // Compares whole lines, so a state sent without progress has to be asked for without the third
    // part. It searches the full history, not just the latest state.
    bool has_state(const std::string& line) const {
        const auto lines = state_lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

TEST_F(Install, FromNothingToRunningThenCrashRestartAndStop) {
    start();
    // Progress is the finished steps over the total, to three decimals: 0/12 is 0.0, 1/12 is 0.083
    // once the archive is in place, and 3/12 is 0.25 after the two packs.
    EXPECT_TRUE(has_state("downloading|Загружено 0 из 12 · Загрузка ComfyUI…|0.0"));
    EXPECT_TRUE(has_state("configuring|Загружено 1 из 12 · Настройка компонентов…|0.083"));
    EXPECT_TRUE(has_state("configuring|Загружено 3 из 12 · Настройка компонентов…|0.25"))
        << ::testing::PrintToString(state_lines());
    // The counters go back to zero when the set-up ends. Later states depend on this, as they then
    // carry no "Загружено n из 12" prefix.
    EXPECT_EQ(mgr->setup_total, 0);
    EXPECT_EQ(mgr->setup_step, 0);
    EXPECT_TRUE(fs::is_regular_file(engine / "ComfyUI" / "main.py"));
    EXPECT_FALSE(fs::exists(dir.path() / "data" / "downloads" / "ComfyUI_windows_portable_nvidia.7z"));
    const std::string source = (engine / "ComfyUI").string();
    const std::string checkout = "-C " + source + " checkout --quiet " + std::string(COMFY_COMMIT) + "\n";
    // The git shim fails the first checkout, so the log must hold checkout, fetch, checkout. A
    // build that fetched first or gave up after one failure would leave another text.
    EXPECT_EQ(read_file(git_log), checkout + "-C " + source + " fetch --quiet origin\n" + checkout);
    for (const NodePack& p : REQUIRED_NODE_PACKS)
        EXPECT_TRUE(fs::is_regular_file(custom_nodes / p.name / ".velmora_installed")) << p.name;
    EXPECT_EQ(_read_existing_comfy_config(engine / "velmora_comfy.json").at("nodes_version"), Json(1));
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "data" / ".starter_models_done"));

    // The engine client connects with the token: "running".
    comfy::ComfyClient client(http, io.get_executor(), settings.comfy_url, mgr->internal_token,
                              comfy::ComfyClientOptions{.backoff_initial = std::chrono::milliseconds(50),
                                                        .backoff_max = std::chrono::milliseconds(100)});
    // `ensure_and_start` leaves the state at warming, and it is this listener that moves it to
    // running. An event without a name compares unequal to "connection", so `data` is not read for
    // it.
    client.add_listener(
        [this](const std::optional<std::string>& event, const Json& data) -> asio::awaitable<void> {
            if (event == "connection" && data.at("online").as_bool())
                co_await mgr->_set_state(EngineState::running, "Движок готов");
        });
    client.start();
    ASSERT_TRUE(until([&] { return mgr->state == EngineState::running; }));
    // By now the state is running, so the milestones are looked up in the recorded history.
    for (const char* milestone :
         {"warming|Загрузка Python и PyTorch…|0.12", "warming|Инициализация видеокарты и PyTorch…|0.28",
          "warming|Настройка видеопамяти…|0.42", "warming|Подготовка модулей движка…|0.58",
          "warming|Загрузка расширений и узлов…|0.82", "warming|Запуск локального сервера движка…|0.95"})
        EXPECT_TRUE(has_state(milestone)) << milestone;

    const std::string py = read_file(py_log);
    const std::string port = settings.comfy_url.substr(settings.comfy_url.rfind(':') + 1);
    EXPECT_NE(py.find("ARGV -m pip install -q --disable-pip-version-check -r "), std::string::npos);
    EXPECT_NE(py.find("ARGV -s ComfyUI/main.py --windows-standalone-build --disable-auto-launch --disable-metadata "
                      "--listen 127.0.0.1 --port " + port),
              std::string::npos);
    // The interpreter's folder must be the engine's, because main.py is passed as the relative
    // path ComfyUI/main.py. An empty token would print "token= studio=", which the next check
    // rules out.
    EXPECT_NE(py.find("ENV token=" + mgr->internal_token + " studio=http://127.0.0.1:" + std::to_string(settings.port) +
                      " unbuffered=1 pwd=" + engine.string() + "\n"),
              std::string::npos);
    EXPECT_EQ(py.find("ENV token= "), std::string::npos);  // no launch without the token

    // The engine's child dies: the engine exits 3, a crash.
    const auto served = read_pid(standin_pid);
    // Guards the dereference of the optional pid. Only the child gets the signal, so the shell
    // survives to return from `wait` and report code 3.
    ASSERT_TRUE(served);
    ::kill(*served, SIGKILL);
    ASSERT_TRUE(until([&] { return mgr->state == EngineState::stopped; }));
    EXPECT_EQ(mgr->detail, "Движок остановлен (код 3)");
    // The stopped state and the crash callback are awaited separately, so the test does not rely
    // on which of them comes first.
    ASSERT_TRUE(until([&] { return !crashes.empty(); }));
    EXPECT_EQ(crashes[0].first, 3);
    EXPECT_NE(crashes[0].second.find("To see the GUI go to: "), std::string::npos);

    // A restart launches it again; installing nothing.
    fs::remove(standin_pid);
    // Emptied so that the checks below see only states of the restart and cannot be met by those
    // of the first launch.
    states.clear();
    run(mgr->restart());
    EXPECT_EQ(state_lines().front(), "restarting|Перезагрузка движка…");
    // No step count in the text, because `setup_total` is zero when nothing has to be installed.
    EXPECT_TRUE(has_state("configuring|Настройка компонентов…"));
    EXPECT_TRUE(has_state("starting|Запуск движка…|0.05"));
    // The pid file was deleted before the restart, so a readable pid can only be that of the new
    // child. Running comes again from the client, which has reconnected by itself.
    ASSERT_TRUE(until([&] { return mgr->state == EngineState::running && read_pid(standin_pid); }));

    // The pids are collected before the stop, while both processes still exist. Stopping has to
    // end the shell and its child, since killing the shell alone would leave the child holding the
    // port.
    const std::vector<pid_t> tree{mgr->proc->pid(), *read_pid(standin_pid)};
    run(mgr->stop());
    EXPECT_TRUE(none_running(tree));
    run(client.stop());
}

TEST_F(Install, AStopDuringASlowDownloadReturnsAndTheNextStartResumes) {
    // Every segment but the first stalls after its first MiB until the
    // script is cleared.
    release->script = [](const test::ReceivedRequest&, const std::optional<test::ArchiveServer::Range>& r,
                         test::ArchiveServer::Answer& a) {
        // Requests without a range, and those that start at byte 0, are answered in full. The
        // others stop after 1,048,576 bytes, which keeps the download open for as long as the test
        // needs.
        if (r && r->first > 0) a.stall_after = 1u << 20;
    };
    net::Task task = net::Task::spawn(io.get_executor(), mgr->ensure_and_start(), "start");
    const fs::path part = dir.path() / "data" / "downloads" / "ComfyUI_windows_portable_nvidia.7z.part.meta.json";
    // Until the first segment is recorded as done.
    ASSERT_TRUE(until([&] { return read_file(part).find("\"done\": [0]") != std::string::npos; }));
    // Called while the start task is still inside the download. The task must then finish on its
    // own within the bound, which is what the next wait checks.
    run(mgr->stop());
    ASSERT_TRUE(until([&] { return task.done(); }));
    run(task.join());
    EXPECT_TRUE(fs::exists(part));
    EXPECT_EQ(mgr->setup_total, 0);

    release->script = nullptr;
    // The second start uses the same manager, so the flag is lowered by hand before it.
    mgr->_stopping = false;
    // Remembers how many requests the interrupted start made, so the loop below looks only at the
    // ranges asked for by the second one.
    const std::size_t asked_before = release->requests().size();
    start();
    EXPECT_EQ(mgr->state, EngineState::warming);
    // The finished first segment is not fetched again.
    const auto ranges = release->ranges_asked();
    // "bytes=0-0" is allowed because it asks for a single byte and not for the segment. `rfind`
    // with position 0 matches only at the start: "bytes=0-999" gives 0 and fails the check,
    // "bytes=500-999" gives npos and passes.
    for (std::size_t i = asked_before; i < ranges.size(); ++i)
        if (ranges[i] != "bytes=0-0") {
            EXPECT_NE(ranges[i].rfind("bytes=0-", 0), 0u) << ranges[i];
        }
    // Ends the engine's processes before the fixture and its temporary folder go away.
    run(mgr->stop());
}

}  // namespace
}  // namespace velmora::comfy_manager
