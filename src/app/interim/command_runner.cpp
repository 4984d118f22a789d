/*
 * Runs a child program to its end under one time limit and hands back its exit code and captured
 * output. run_command spawns the child with its output on a pipe, drains that pipe until it
 * closes, then polls for the exit, with both waits measured against the same deadline. A child
 * that misses the deadline is killed and reaped, so no zombie stays behind.
 */
#include "app/interim/command_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace velmora::comfy_manager {
namespace {

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by SIGKILL (9) gives -9.
    return WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
}

void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// The child's exit code once it has ended, nullopt when `deadline` passed
// first (a child may close its output and keep running).
std::optional<int> wait_until(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return exit_code_of(status);
        // A failed wait yields the code -1, not nullopt, so the caller does not go on to kill the
        // pid.
        if (r < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        ::usleep(2000);
    }
}

// Reads the pipe until the child closes it or `deadline` passes; false on
// time-out. Output past the cap is read and dropped, so the child never
// blocks on a full pipe.
bool read_until_closed(int fd, std::chrono::steady_clock::time_point deadline, std::string& out) {
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A remainder under 1 ms truncates to 0 and counts as time-out; a negative value would
        // make poll wait without limit.
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        // The inner min keeps the unsigned subtraction from wrapping. With 1,048,000 bytes held,
        // room is 576, so a 4096-byte read adds 576 bytes and later ones add none.
        const std::size_t room = MAX_COMMAND_OUTPUT - std::min(out.size(), MAX_COMMAND_OUTPUT);
        out.append(buf, std::min(room, static_cast<std::size_t>(n)));
    }
}

}  // namespace

std::optional<CommandResult> run_command(const std::vector<std::string>& argv,
                                         std::chrono::milliseconds timeout) {
    if (argv.empty()) return std::nullopt;
    int pipe_fds[2];
    // Close-on-exec keeps both pipe ends out of the child; the dup2 copy on its standard output
    // lacks the flag and survives.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The parent's write end is closed next, before reading: while it stayed open, the pipe would
    // never report end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        return std::nullopt;
    }

    CommandResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const bool closed = read_until_closed(pipe_fds[0], deadline, result.output);
    ::close(pipe_fds[0]);
    const std::optional<int> code = closed ? wait_until(pid, deadline) : std::nullopt;
    if (!code) {
        kill_and_reap(pid);
        return std::nullopt;
    }
    result.exit_code = *code;
    return result;
}

}  // namespace velmora::comfy_manager
