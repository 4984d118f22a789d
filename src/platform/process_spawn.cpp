/*
 * Starts a child with fork and execve and hands back a ChildProcess that reaps it through a pidfd.
 * spawn_process resolves the program, builds its arguments and opens the pipes first, then forks;
 * run_child sets up the streams and execs. A failure in the child comes back as an errno through a
 * close-on-exec pipe, which the parent reads before it returns. After a successful start, poll,
 * wait_for and wait all go through reap(), which stores the exit code once under the mutex.
 */
#include "platform/process_spawn.hpp"

#include "platform/child_state.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace velmora::platform {

namespace detail {

// Closes the descriptor only: dropping the handle neither ends nor reaps the child.
ChildState::~ChildState() {
    if (pidfd >= 0) ::close(pidfd);
}

std::optional<int> ChildState::reap(int flags) {
    std::lock_guard lock(mutex);
    // A child can be reaped only once, so later calls answer from the stored code.
    if (returncode) return returncode;
    // Zeroed because waitid with WNOHANG succeeds for a child that still runs, and si_pid 0 is
    // then the only sign of it.
    siginfo_t info{};
    int r;
    do {
        r = ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | flags);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        // Reaped by someone else (a SIGCHLD set to be ignored): it no longer runs.
        returncode = -1;
    } else if (info.si_pid == 0) {
        return std::nullopt;
    } else {
        // exit(3) gives 3; an end by SIGKILL, signal 9, gives -9.
        returncode = info.si_code == CLD_EXITED ? info.si_status : -info.si_status;
    }
    return returncode;
}

}  // namespace detail

namespace {

int pidfd_open(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

std::system_error start_error(int err, const SpawnOptions& options) {
    return std::system_error(err, std::generic_category(), "cannot start " + options.program.string());
}

struct Pipe {
    UniqueFd read, write;
};

Pipe make_pipe(const SpawnOptions& options) {
    int fds[2];
    // Both ends close on exec; the child keeps just the copies that dup2 makes on 0, 1 and 2,
    // since a copy does not inherit the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw start_error(errno, options);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Everything the child needs, built before the fork: the child may only make
// async-signal-safe calls, so it allocates nothing.
struct ExecPlan {
    std::string path;
    std::vector<std::string> argv_text;
    std::vector<std::string> env_text;
    std::vector<char*> argv;
    std::vector<char*> envp;
    int fd_limit = 0;  // one above the highest descriptor number the process may hold
};

ExecPlan plan_exec(const SpawnOptions& options) {
    ExecPlan plan;
    const auto found = find_program(options.program.string());
    if (!found) throw start_error(ENOENT, options);
    plan.path = found->string();
    // argv[0] is the name as the caller wrote it, while execve gets the resolved path.
    plan.argv_text.push_back(options.program.string());
    plan.argv_text.insert(plan.argv_text.end(), options.args.begin(), options.args.end());
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        bool overridden = false;
        // The caller's entry replaces the inherited one: with LANG in options.env, LANG=C from the
        // server is dropped here, and the loop below adds the new value, or nothing when the
        // variable is to be removed.
        for (const auto& [key, value] : options.env) overridden = overridden || key == name;
        if (!overridden) plan.env_text.emplace_back(entry);
    }
    for (const auto& [key, value] : options.env)
        if (value) plan.env_text.push_back(key + "=" + *value);
    // Pointers are taken only once the text vectors are complete; a later push_back could move the
    // strings and leave them dangling.
    for (auto& a : plan.argv_text) plan.argv.push_back(a.data());
    plan.argv.push_back(nullptr);
    for (auto& e : plan.env_text) plan.envp.push_back(e.data());
    plan.envp.push_back(nullptr);
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // The cap of 1048576 keeps an unlimited rlimit within int and bounds the child's fallback loop
    // over descriptors.
    plan.fd_limit = static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20));
    return plan;
}

[[noreturn]] void child_fail(int report_fd) {
    // Saved first, because write may change errno.
    const int err = errno;
    [[maybe_unused]] const ssize_t n = ::write(report_fd, &err, sizeof err);
    ::_exit(127);
}

// The child between fork and exec. Async-signal-safe calls only.
[[noreturn]] void run_child(const SpawnOptions& options, const ExecPlan& plan, pid_t parent, int stdin_fd,
                            int stdout_fd, int stderr_fd, int report_fd) {
    if (options.die_with_parent) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(report_fd);
        // A parent that ended before the prctl call would never trigger the signal, so the parent
        // id is compared after it is armed.
        if (::getppid() != parent) ::_exit(127);  // the parent already went
    }
    if (options.new_session && ::setsid() < 0) child_fail(report_fd);
    // A blocked signal mask and an ignored SIGPIPE both survive execve, so the child would inherit
    // the server's settings without this reset.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (stdin_fd >= 0 && ::dup2(stdin_fd, STDIN_FILENO) < 0) child_fail(report_fd);
    if (stdout_fd >= 0 && ::dup2(stdout_fd, STDOUT_FILENO) < 0) child_fail(report_fd);
    if (stderr_fd >= 0 && ::dup2(stderr_fd, STDERR_FILENO) < 0) child_fail(report_fd);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) child_fail(report_fd);
    // No descriptor of the server leaks into the child. Kernels before 5.11
    // lack the close-on-exec form of close_range: mark them one by one there.
    if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0)
        for (int fd = 3; fd < plan.fd_limit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
    // Reached only when execve failed; on success it does not return.
    child_fail(report_fd);
}

}  // namespace

ChildProcess::~ChildProcess() = default;

pid_t ChildProcess::pid() const {
    return state_->pid;
}

int ChildProcess::pidfd() const {
    return state_->pidfd;
}

std::optional<int> ChildProcess::returncode() const {
    std::lock_guard lock(state_->mutex);
    return state_->returncode;
}

std::optional<int> ChildProcess::poll() {
    return state_->reap(WNOHANG);
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Polled before the deadline is tested, so a limit of 0 still notices a child that has
        // ended.
        if (auto code = poll()) return code;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        // The remaining time was cut to whole milliseconds, so one is added: 5.7 ms left counts as
        // 5 and sleeps up to 6. Longer waits go in slices of at most 60000 ms, and an interrupted
        // sleep just goes round again.
        pollfd p{state_->pidfd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60000)));
    }
}

int ChildProcess::wait() {
    // Without WNOHANG reap() blocks until there is a code, so the optional is filled.
    return *state_->reap(0);
}

ChildProcess spawn_process(const SpawnOptions& options) {
    // Done before any pipe or fork: a program that is not found throws ENOENT from here.
    const ExecPlan plan = plan_exec(options);
    UniqueFd null_in, null_out;
    Pipe in_pipe, out_pipe, err_pipe;
    // -1 leaves the child's stream as inherited; run_child skips its dup2.
    int stdin_fd = -1, stdout_fd = -1, stderr_fd = -1;
    if (options.stdin_mode == StdinMode::pipe) {
        in_pipe = make_pipe(options);
        stdin_fd = in_pipe.read.get();
    } else {
        null_in = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!null_in) throw start_error(errno, options);
        stdin_fd = null_in.get();
    }
    switch (options.output) {
        case OutputMode::inherit:
            break;
        case OutputMode::null_device:
            null_out = UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
            if (!null_out) throw start_error(errno, options);
            stdout_fd = stderr_fd = null_out.get();
            break;
        case OutputMode::merged_pipe:
            out_pipe = make_pipe(options);
            stdout_fd = stderr_fd = out_pipe.write.get();
            break;
        case OutputMode::separate_pipes:
            out_pipe = make_pipe(options);
            err_pipe = make_pipe(options);
            stdout_fd = out_pipe.write.get();
            stderr_fd = err_pipe.write.get();
            break;
        case OutputMode::stderr_pipe:
            null_out = UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
            if (!null_out) throw start_error(errno, options);
            err_pipe = make_pipe(options);
            stdout_fd = null_out.get();
            stderr_fd = err_pipe.write.get();
            break;
    }
    Pipe report = make_pipe(options);

    // Taken before the fork, so the child can compare it with getppid().
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw start_error(errno, options);
    if (pid == 0) run_child(options, plan, parent, stdin_fd, stdout_fd, stderr_fd, report.write.get());

    auto state = std::make_shared<detail::ChildState>();
    state->pid = pid;
    state->pidfd = pidfd_open(pid);
    // The parent's copy of the write end has to go, or the read below would never see end of file
    // after a successful exec.
    report.write.reset();
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(report.read.get(), &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    // A whole int means the child failed before or in execve; 0 bytes mean that exec closed the
    // pipe and the program is running.
    if (n == sizeof child_errno || state->pidfd < 0) {
        if (state->pidfd < 0) child_errno = errno;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        state->returncode = 127;
        throw start_error(child_errno, options);
    }

    ChildProcess child(std::move(state));
    // The caller gets the parent's ends. The child's ends close as the local pipes go out of
    // scope, so a reader of stdout can reach end of file once the child side has closed its
    // copies.
    child.stdin_pipe = std::move(in_pipe.write);
    child.stdout_pipe = std::move(out_pipe.read);
    child.stderr_pipe = std::move(err_pipe.read);
    return child;
}

pid_t spawn_detached(const SpawnOptions& options) {
    ChildProcess child = spawn_process(options);
    const pid_t pid = child.pid();
    // The thread owns the handle, and with it any pipe ends, until the child ends. The id was read
    // above because the move empties child.
    std::thread([child = std::move(child)]() mutable { child.wait(); }).detach();
    return pid;
}

std::optional<std::filesystem::path> find_program(const std::string& name) {
    if (name.empty()) return std::nullopt;
    const auto usable = [](const std::filesystem::path& p) {
        // The error_code form makes a missing or unreadable entry count as not usable instead of
        // throwing.
        std::error_code ec;
        return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
    };
    if (name.find('/') != std::string::npos) {
        if (usable(name)) return std::filesystem::path(name);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    const std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    // The bound is <= so that an empty last entry counts: "/bin:" yields "/bin" and then "", which
    // stands for the current folder.
    for (std::size_t start = 0; start <= dirs.size();) {
        auto end = dirs.find(':', start);
        if (end == std::string_view::npos) end = dirs.size();
        const std::string_view dir = dirs.substr(start, end - start);
        const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
        if (usable(candidate)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

std::filesystem::path own_executable() {
    return std::filesystem::canonical("/proc/self/exe");
}

}  // namespace velmora::platform
