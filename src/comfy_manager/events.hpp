// The event the engine manager sends when the engine's state changes.
#pragma once

#include "comfy_manager/engine_state.hpp"
#include "core/json.hpp"
#include "net/event_doc.hpp"

#include <optional>
#include <string_view>

namespace velmora::comfy_manager {

// Places to which a reported progress is rounded.
inline constexpr int PROGRESS_PLACES = 3;

extern const net::EventDoc COMFY_SETUP_EVENT;
// {"type": "comfy-setup", "state", "detail"[, "progress"]}: "progress" only
// while it is known, already rounded.
Json comfy_setup_event(EngineState state, std::string_view detail, std::optional<double> progress);

}  // namespace velmora::comfy_manager
