#include "platform/process_spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace velmora::platform {

namespace {

// Owns the spawn attribute objects for the length of one spawn call.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};

    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

void check(int rc, const SpawnOptions& options) {
    if (rc != 0)
        throw std::system_error(rc, std::generic_category(), "cannot start " + options.program.string());
}

}  // namespace

std::optional<int> ChildProcess::poll() {
    if (returncode_) return returncode_;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return std::nullopt;
    if (r < 0) {
        // Already reaped elsewhere (or never ours): it no longer runs.
        returncode_ = -1;
    } else if (WIFEXITED(status)) {
        returncode_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        returncode_ = -WTERMSIG(status);
    } else {
        return std::nullopt;
    }
    return returncode_;
}

ChildProcess spawn_process(const SpawnOptions& options) {
    SpawnSetup setup;
    check(posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0), options);
    if (options.null_stdio) {
        check(posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0), options);
        check(posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO), options);
    }
    if (options.close_descriptors)
        check(posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1), options);
    if (!options.cwd.empty())
        check(posix_spawn_file_actions_addchdir_np(&setup.actions, options.cwd.c_str()), options);
    check(posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID), options);

    const std::string program = options.program.string();
    std::vector<char*> argv;
    argv.reserve(options.args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    check(posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ), options);
    return ChildProcess(pid);
}

pid_t spawn_detached(const SpawnOptions& options) {
    const pid_t pid = spawn_process(options).pid();
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return pid;
}

std::filesystem::path own_executable() {
    return std::filesystem::canonical("/proc/self/exe");
}

}  // namespace velmora::platform
