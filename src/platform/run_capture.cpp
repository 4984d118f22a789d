#include "platform/run_capture.hpp"

#include "platform/process_spawn.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velmora::platform {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// Reads both pipes until the child closes them or `deadline` passes; false
// on time-out.
bool drain(ChildProcess& child, SteadyTime deadline, std::string& out) {
    char buf[8192];
    for (;;) {
        pollfd fds[2] = {{child.stdout_pipe.get(), POLLIN, 0}, {child.stderr_pipe.get(), POLLIN, 0}};
        if (fds[0].fd < 0 && fds[1].fd < 0) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 60000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                (i == 0 ? child.stdout_pipe : child.stderr_pipe).reset();
                continue;
            }
            if (i == 0) {
                const std::size_t room = MAX_CAPTURE_OUTPUT - std::min(out.size(), MAX_CAPTURE_OUTPUT);
                out.append(buf, std::min(room, static_cast<std::size_t>(n)));
            }
        }
    }
}

}  // namespace

std::optional<CaptureResult> run_capture(const std::vector<std::string>& argv,
                                         std::chrono::milliseconds timeout) {
    if (argv.empty()) return std::nullopt;
    SpawnOptions options;
    options.program = argv.front();
    options.args.assign(argv.begin() + 1, argv.end());
    options.output = OutputMode::separate_pipes;
    options.new_session = true;
    std::optional<ChildProcess> child;
    try {
        child.emplace(spawn_process(options));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    CaptureResult result;
    const bool closed = drain(*child, deadline, result.output);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const std::optional<int> code = closed ? child->wait_for(std::max(left, std::chrono::milliseconds(0)))
                                           : std::nullopt;
    if (!code) {
        kill_process_tree(*child);
        child->wait();
        return std::nullopt;
    }
    result.exit_code = *code;
    return result;
}

}  // namespace velmora::platform
