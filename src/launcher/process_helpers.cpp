/*
 * Gives a process without standard streams somewhere to write, finds the window icon, and starts,
 * tracks and ends studio window processes. A started window goes into one mutex-guarded list for
 * the whole process; each later start first drops the windows that have ended, and the kill
 * operation takes the list over as a whole. The stream setup has to run before output that should
 * reach the log.
 */
#include "launcher/process_helpers.hpp"

#include "comfy_manager/comfy_manager.hpp"

#include "config/settings.hpp"
#include "platform/process_spawn.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

namespace velmora::launcher {
namespace {

// Reading the descriptor flags changes nothing and fails when the descriptor is closed.
bool fd_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// The studio windows this process started and has not yet seen end. Never
// destroyed: the --open thread may still register one while the process exits.
struct BrowserProcs {
    std::mutex lock;
    std::vector<platform::ChildProcess> list;
};

BrowserProcs& browser_procs() {
    static auto* procs = new BrowserProcs;
    return *procs;
}

// Drops (and so reaps) every window that has ended, then keeps `proc`.
void _register_browser_proc(platform::ChildProcess proc) {
    auto& procs = browser_procs();
    std::lock_guard lock(procs.lock);
    // poll() gives a value once a process has ended. Without this sweep the list would grow with
    // each window opened.
    std::erase_if(procs.list, [](platform::ChildProcess& p) { return p.poll().has_value(); });
    procs.list.push_back(std::move(proc));
}

}  // namespace

void _kill_browser_procs() {
    std::vector<platform::ChildProcess> taken;
    {
        auto& procs = browser_procs();
        std::lock_guard lock(procs.lock);
        // Taking the list under the lock and killing outside it keeps a thread that registers a
        // window from waiting for the kills.
        taken.swap(procs.list);
    }
    for (auto& proc : taken)
        if (!proc.poll()) comfy_manager::kill_process_tree_sync(&proc);
}

bool std_streams_present() {
    return fd_open(STDOUT_FILENO) && fd_open(STDERR_FILENO);
}

void _setup_launcher_stdio(const std::filesystem::path& data_dir) {
    const bool missing_out = !fd_open(STDOUT_FILENO);
    const bool missing_err = !fd_open(STDERR_FILENO);
    if (!missing_out && !missing_err) return;

    int fd = -1;
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (!ec) fd = ::open((data_dir / "launcher.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) fd = ::open("/dev/null", O_WRONLY);
    if (fd < 0) return;

    // open() takes the lowest free descriptor, which may be a missing stream.
    if (missing_out && fd != STDOUT_FILENO) ::dup2(fd, STDOUT_FILENO);
    if (missing_err && fd != STDERR_FILENO) ::dup2(fd, STDERR_FILENO);
    // With standard input open and output missing, open() returns 1: the log already is standard
    // output, and closing it would lose the stream again. If it returns 3, dup2 has made the
    // copies and 3 is a spare.
    const bool fd_is_stream = (missing_out && fd == STDOUT_FILENO) || (missing_err && fd == STDERR_FILENO);
    if (!fd_is_stream) ::close(fd);
    // Output to a file is otherwise fully buffered, so lines would reach the log late.
    if (missing_out) std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

bool _launch_studio_browser(const std::string& base_url) {
    try {
        platform::SpawnOptions options;
        options.program = platform::own_executable();
        options.args = {"--studio-browser", "--url", base_url};
        options.cwd = config::APP_DIR();
        options.new_session = true;  // outlives the launcher, apart from its terminal
        // Everything from finding the executable to registering the child is inside the try, so an
        // exception derived from std::exception becomes false.
        _register_browser_proc(platform::spawn_process(options));
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[launcher] failed to launch studio_browser: %s\n", e.what());
        return false;
    }
}

std::filesystem::path _find_icon_path() {
    const std::filesystem::path exe_dir = platform::own_executable().parent_path();
    for (const auto& dir : {config::APP_DIR() / "velmora", config::APP_DIR(), exe_dir / "velmora", exe_dir}) {
        // With an error code, a folder that can't be read counts as having no icon instead of
        // throwing.
        std::error_code ec;
        if (std::filesystem::is_regular_file(dir / "velmora.ico", ec)) return dir / "velmora.ico";
    }
    return {};
}

}  // namespace velmora::launcher
