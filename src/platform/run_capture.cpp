#include "platform/run_capture.hpp"

#include "platform/process_spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace velmora::platform {
namespace {

// One read of what the pipe holds, kept up to MAX_CAPTURE_OUTPUT bytes;
// false once the pipe is closed (then it is released) or cannot be read.
bool read_once(UniqueFd& pipe, std::string& out) {
    char buf[8192];
    const ssize_t n = ::read(pipe.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) {
        // A pipe drained without waiting has nothing more for now.
        if (n < 0 && errno == EAGAIN) return false;
        pipe.reset();
        return false;
    }
    const std::size_t room = MAX_CAPTURE_OUTPUT - std::min(out.size(), MAX_CAPTURE_OUTPUT);
    out.append(buf, std::min(room, static_cast<std::size_t>(n)));
    return true;
}

// What is left in a pipe once the program has ended, without waiting for a
// child that may go on writing.
void read_rest(UniqueFd& pipe, std::string& out) {
    if (!pipe) return;
    ::fcntl(pipe.get(), F_SETFL, O_NONBLOCK);
    for (int i = 0; i < 256 && pipe && read_once(pipe, out); ++i) {
    }
}

}  // namespace

RunResult run_to_end(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    if (argv.empty()) throw std::invalid_argument("empty command");
    SpawnOptions options;
    options.program = argv.front();
    options.args.assign(argv.begin() + 1, argv.end());
    options.output = OutputMode::separate_pipes;
    options.new_session = true;
    ChildProcess child = spawn_process(options);

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    RunResult result;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // The pidfd becomes readable when the program ends; without one (an
        // old kernel) the end is looked for every 50 ms.
        pollfd fds[3] = {{child.stdout_pipe ? child.stdout_pipe.get() : -1, POLLIN, 0},
                         {child.stderr_pipe ? child.stderr_pipe.get() : -1, POLLIN, 0},
                         {child.pidfd(), POLLIN, 0}};
        const long long wait_ms = std::min<long long>(left.count(), child.pidfd() >= 0 ? 1000 : 50);
        const int ready = ::poll(fds, 3, static_cast<int>(wait_ms));
        if (ready < 0 && errno != EINTR) break;
        if (fds[0].fd >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            read_once(child.stdout_pipe, result.output);
        if (fds[1].fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            read_once(child.stderr_pipe, result.errors);
        if (const std::optional<int> code = child.poll()) {
            // What the program wrote before it ended is in the pipes now.
            read_rest(child.stdout_pipe, result.output);
            read_rest(child.stderr_pipe, result.errors);
            result.exit_code = *code;
            return result;
        }
    }
    kill_process_tree(child);
    child.wait();
    return result;
}

std::optional<CaptureResult> run_capture(const std::vector<std::string>& argv,
                                         std::chrono::milliseconds timeout) {
    if (argv.empty()) return std::nullopt;
    std::optional<RunResult> run;
    try {
        run = run_to_end(argv, timeout);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!run->exit_code) return std::nullopt;
    return CaptureResult{*run->exit_code, std::move(run->output)};
}

}  // namespace velmora::platform
