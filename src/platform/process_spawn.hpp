// Starting the program's helper processes (studio windows, later the engine):
// posix_spawn in a session of its own, standard input from the null device,
// standard output and error inherited, the environment copied.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {

struct SpawnOptions {
    std::filesystem::path program;  // absolute path of the executable
    std::vector<std::string> args;  // after the program name
    std::filesystem::path cwd;      // working folder; empty: the caller's
    // Standard output and error on the null device too, instead of ours.
    bool null_stdio = false;
    // Close every descriptor above standard error in the child, close-on-exec or not.
    bool close_descriptors = false;
};

// A started child process. It is reaped by poll() once it has ended.
class ChildProcess {
public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    pid_t pid() const { return pid_; }
    // The exit code once the process has ended (a negative signal number
    // when a signal ended it), nullopt while it runs. Never waits.
    std::optional<int> poll();

private:
    pid_t pid_;
    std::optional<int> returncode_;
};

// Starts `options.program` with a new session (so no terminal signal of
// ours reaches it and it outlives us). Throws std::system_error naming the
// program when it cannot be started.
ChildProcess spawn_process(const SpawnOptions& options);

// spawn_process for a program that must outlive us and that nothing waits
// for: a background thread reaps it when it ends, so it leaves no zombie.
// Returns its process id.
pid_t spawn_detached(const SpawnOptions& options);

// The full path of the running executable, the one the program starts
// itself with in another process mode.
std::filesystem::path own_executable();

}  // namespace velmora::platform
