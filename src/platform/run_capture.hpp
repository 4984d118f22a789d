// A short outside program run to its end on the calling thread (a worker
// thread: it blocks), its output captured.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {

struct CaptureResult {
    int exit_code = 0;   // a negative signal number when a signal ended it
    std::string output;  // standard output, at most MAX_CAPTURE_OUTPUT bytes
};

inline constexpr std::size_t MAX_CAPTURE_OUTPUT = 1 << 20;

// Both outputs of a program run to its end, each its first
// MAX_CAPTURE_OUTPUT bytes (the rest is read and dropped, so the program
// never blocks on a full pipe).
struct RunResult {
    std::optional<int> exit_code;  // none: it ran past its time and its whole tree was killed and reaped
    std::string output;            // standard output
    std::string errors;            // standard error
};

// Runs argv[0] (found on PATH) with the rest as its arguments, in a session
// of its own, standard input from the null device. The run ends with the
// program, not with its pipes: a child it left behind may hold them open,
// so what they hold then is read a bounded number of times. Throws
// std::system_error naming the program when it cannot be started.
RunResult run_to_end(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

// run_to_end for a query: standard input
// from the null device, standard error read and dropped, standard output kept
// (the first MAX_CAPTURE_OUTPUT bytes; the rest is read and dropped, so the
// program never blocks on a full pipe). None when the program cannot be
// started or has not ended within `timeout`: then its whole tree is killed
// and reaped.
std::optional<CaptureResult> run_capture(const std::vector<std::string>& argv,
                                         std::chrono::milliseconds timeout);

using CaptureRunner = std::function<std::optional<CaptureResult>(const std::vector<std::string>& argv,
                                                                 std::chrono::milliseconds timeout)>;

}  // namespace velmora::platform
