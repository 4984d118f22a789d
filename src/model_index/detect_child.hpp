// One run of the detection script under the engine's interpreter: the paths
// go in on standard input as a JSON array, one record per path comes back on
// standard output. Blocking: run it on the worker pool.
#pragma once

#include "core/json.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::model_index {

struct DetectChildOptions {
    std::chrono::milliseconds limit{std::chrono::seconds(600)};
    std::size_t max_line = std::size_t(1) << 20;  // longer output lines are dropped
    std::size_t stderr_tail = 800;                // characters of standard error kept
};

struct DetectChildResult {
    int exit_code = 0;
    std::map<std::string, JsonObject> records;  // by their "path", only the paths asked for
    std::string stderr_tail;
};

// The child ran past its limit; its whole process tree was killed.
class DetectTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws std::system_error when the child cannot be started, DetectTimeout
// when it runs too long (then no record is kept).
DetectChildResult run_detect_child(const std::filesystem::path& python, const std::filesystem::path& script,
                                   const std::filesystem::path& engine_root, const std::vector<std::string>& paths,
                                   const DetectChildOptions& options = {});

}  // namespace velmora::model_index
