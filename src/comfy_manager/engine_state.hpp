// The states of the engine this studio installs and runs itself, as users
// see them: the one set that the manager takes, its status and event carry,
// and the API descriptions list.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace velmora::comfy_manager {

enum class EngineState {
    idle,
    downloading,
    extracting,
    configuring,
    starting,
    warming,
    running,
    stopped,
    error,
    restarting,
};

// Their texts, in the order of the enumeration.
inline constexpr std::array<std::string_view, 10> ENGINE_STATES{
    "idle",    "downloading", "extracting", "configuring", "starting",
    "warming", "running",     "stopped",    "error",       "restarting"};
static_assert(ENGINE_STATES.size() == std::size_t(EngineState::restarting) + 1);

constexpr std::string_view state_text(EngineState s) {
    return ENGINE_STATES[std::size_t(s)];
}

}  // namespace velmora::comfy_manager
