// Runs an agent tool's command-line program and waits for it, with a time
// limit after which the program and everything it started are ended.
#include "agents/connectors.hpp"

#include "core/text.hpp"
#include "core/unique_fd.hpp"
#include "net/url_codec.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

extern char** environ;

namespace velmora::agents {
namespace {

// Output past this is read and dropped, so the program never blocks on a
// full pipe and a chatty one cannot fill the memory.
constexpr std::size_t OUTPUT_CAP = 1 << 20;

std::atomic<long long> timeout_override_ms{0};

std::chrono::milliseconds run_timeout() {
    const long long ms = timeout_override_ms.load();
    return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(RUN_TIMEOUT);
}

[[noreturn]] void system_failure(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}

struct Pipe {
    UniqueFd read, write;
};

Pipe make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) system_failure(errno, "cannot create a pipe");
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

enum class ReadResult { data, nothing_yet, closed };

// One read of what is there.
ReadResult drain(int fd, std::string& out) {
    char buf[8192];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
        if (errno == EINTR) return ReadResult::data;
        return errno == EAGAIN ? ReadResult::nothing_yet : ReadResult::closed;
    }
    if (n == 0) return ReadResult::closed;
    const std::size_t room = OUTPUT_CAP - std::min(out.size(), OUTPUT_CAP);
    out.append(buf, std::min(room, static_cast<std::size_t>(n)));
    return ReadResult::data;
}

// Reads what is left in a pipe whose writer has ended, without waiting for a
// child it left behind, which may go on writing (so the reads are bounded).
void drain_rest(int fd, std::string& out) {
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    for (int i = 0; i < 256 && drain(fd, out) == ReadResult::data; ++i) {
    }
}

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

std::string message_of(const std::string& err, const std::string& out) {
    std::string text = py_strip(net::utf8_replace_invalid(err));
    if (text.empty()) text = py_strip(net::utf8_replace_invalid(out));
    if (text.empty()) text = "ошибка";
    return cp_prefix(text, RUN_MESSAGE_LIMIT);
}

}  // namespace

void _run(const std::vector<std::string>& cmd) {
    if (cmd.empty()) throw std::invalid_argument("empty command");
    Pipe out = make_pipe();
    Pipe err = make_pipe();

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
    // A group of its own, so a time-out ends what the program started too.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> argv;
    for (const auto& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    out.write.reset();
    err.write.reset();
    if (rc != 0) system_failure(rc, "cannot start " + cmd[0]);

    // The pidfd becomes readable when the program ends; a child it left
    // behind may keep the pipes open, so its end, not theirs, ends the wait.
    UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    const auto deadline = std::chrono::steady_clock::now() + run_timeout();
    std::string out_text, err_text;
    bool out_open = true, err_open = true;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd fds[3] = {{out_open ? out.read.get() : -1, POLLIN, 0},
                         {err_open ? err.read.get() : -1, POLLIN, 0},
                         {exited.get(), POLLIN, 0}};
        // Without a pidfd (an old kernel) the wait ends with the pipes.
        const int timeout = exited.get() >= 0 ? static_cast<int>(std::min<long long>(left.count(), 1000))
                                              : static_cast<int>(std::min<long long>(left.count(), 50));
        const int ready = ::poll(fds, 3, timeout);
        if (ready < 0 && errno != EINTR) break;
        if (out_open && (fds[0].revents & (POLLIN | POLLHUP)))
            out_open = drain(out.read.get(), out_text) != ReadResult::closed;
        if (err_open && (fds[1].revents & (POLLIN | POLLHUP)))
            err_open = drain(err.read.get(), err_text) != ReadResult::closed;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // What the program wrote before it ended is in the pipes now.
            if (out_open) drain_rest(out.read.get(), out_text);
            if (err_open) drain_rest(err.read.get(), err_text);
            if (exit_code_of(status) != 0) throw CommandFailed(message_of(err_text, out_text));
            return;
        }
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(run_timeout()).count();
    throw CommandTimeout(fs::path(cmd[0]).filename().string() + " не ответил за " + std::to_string(seconds) +
                         " с");
}

namespace detail {
void set_run_timeout_for_test(std::chrono::milliseconds limit) {
    timeout_override_ms.store(limit.count());
}
}  // namespace detail

}  // namespace velmora::agents
