// Starting the program's child processes: the engine, helper commands, the
// model scanner, studio windows. fork and exec (only async-signal-safe calls
// between them), so a child can be tied to the thread that starts it with
// PR_SET_PDEATHSIG; a pidfd reports its end without anyone fighting over
// SIGCHLD, and it is what the tree kill checks before it signals a group.
#pragma once

#include "core/unique_fd.hpp"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::platform {

enum class StdinMode { null_device, pipe };
// inherit: the server's own streams; merged_pipe: standard output and error
// in one pipe, in the order written; separate_pipes: one pipe each;
// stderr_pipe: standard output on the null device, standard error a pipe.
enum class OutputMode { inherit, null_device, merged_pipe, separate_pipes, stderr_pipe };

struct SpawnOptions {
    std::filesystem::path program;  // a path, or a bare name found on PATH
    std::vector<std::string> args;  // after the program name
    std::filesystem::path cwd;      // working folder; empty: the caller's
    StdinMode stdin_mode = StdinMode::null_device;
    OutputMode output = OutputMode::inherit;
    // Changes to the server's environment: a value sets the variable, none
    // removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env{};
    // A session and process group of its own (setsid): no terminal signal of
    // ours reaches it, and the tree kill can stop the whole group at once.
    bool new_session = false;
    // SIGKILL when the thread that started it ends (the server process
    // exiting, above all). The signal follows the forking thread, so set it
    // only when starting from a thread that lives as long as the server: the
    // event loop.
    bool die_with_parent = false;
};

namespace detail {
struct ChildState;
}

// A started child. Move-only; its pipes are the caller's to take. Reaping is
// serialised with the tree kill, so a process id is never signalled after it
// could have been reused.
class ChildProcess {
public:
    ChildProcess(ChildProcess&&) noexcept = default;
    ChildProcess& operator=(ChildProcess&&) noexcept = default;
    ~ChildProcess();

    pid_t pid() const;
    // Readable once the process has ended (for an asynchronous wait).
    int pidfd() const;
    // The exit code once reaped: the code, or a signal's negative number.
    std::optional<int> returncode() const;
    // Reaps the process if it has ended; never waits.
    std::optional<int> poll();
    // Waits at most `limit` for the end; none when it still runs.
    std::optional<int> wait_for(std::chrono::milliseconds limit);
    int wait();

    UniqueFd stdin_pipe;   // write end, with StdinMode::pipe
    UniqueFd stdout_pipe;  // read end: standard output (and error when merged)
    UniqueFd stderr_pipe;  // read end, with OutputMode::separate_pipes or stderr_pipe

private:
    friend ChildProcess spawn_process(const SpawnOptions& options);
    friend void kill_process_tree(const ChildProcess& proc);
    friend void terminate_process(const ChildProcess& proc);
    explicit ChildProcess(std::shared_ptr<detail::ChildState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::ChildState> state_;
};

// Throws std::system_error naming the program when it cannot be started
// (not found, not executable, working folder missing).
ChildProcess spawn_process(const SpawnOptions& options);

// spawn_process for a program that must outlive us and that nothing waits
// for: a background thread reaps it when it ends, so it leaves no zombie.
// Returns its process id.
pid_t spawn_detached(const SpawnOptions& options);

// Ends `proc` and every process it started, at once, on the calling thread.
// While the child is unreaped its id (and its group's) cannot be reused: its
// group (when it leads one) is stopped, its descendants are found through
// the parent links of /proc and stopped too, then the group and each of them
// get SIGKILL. Once reaped, nothing is signalled. Never throws.
void kill_process_tree(const ChildProcess& proc);

// Asks `proc` to end with SIGTERM: its whole process group when it leads
// one, else the process alone. Nothing once it is reaped. Never throws.
void terminate_process(const ChildProcess& proc);

// The full path of `name` on PATH, as exec would find it; none when absent.
// A name holding a "/" is returned as it is when it names an executable.
std::optional<std::filesystem::path> find_program(const std::string& name);

// The full path of the running executable, the one the program starts
// itself with in another process mode.
std::filesystem::path own_executable();

}  // namespace velmora::platform
