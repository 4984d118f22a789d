// A short outside query program run to its end on the calling thread (a
// worker thread: it blocks), its standard output captured.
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

// Runs argv[0] (found on PATH) with the rest as its arguments: standard input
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
