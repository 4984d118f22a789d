// INTERIM (replaced by the engine manager's child-process helpers): runs a
// short outside query program and captures what it prints.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::comfy_manager {

struct CommandResult {
    int exit_code = 0;   // a negative signal number when a signal ended it
    std::string output;  // standard output, at most MAX_COMMAND_OUTPUT bytes
};

inline constexpr std::size_t MAX_COMMAND_OUTPUT = 1 << 20;

// Runs argv[0] (found on the search path) with the other elements as its
// arguments: standard input from the null device, standard error discarded,
// standard output captured. Blocking. nullopt when the program cannot be
// started or has not ended within `timeout` (it is then killed and reaped).
std::optional<CommandResult> run_command(const std::vector<std::string>& argv,
                                         std::chrono::milliseconds timeout);

using CommandRunner = std::function<std::optional<CommandResult>(const std::vector<std::string>& argv,
                                                                 std::chrono::milliseconds timeout)>;

}  // namespace velmora::comfy_manager
