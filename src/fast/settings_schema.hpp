// The schema of fast mode's four settings: what the settings route takes,
// what the status shows, and what a stored value must meet to be used.
#pragma once

#include "core/json.hpp"

namespace velmora::fast {

// {"preset", "checkpoint", "style_lora", "style_strength"}, each optional.
const Json& settings_schema();

}  // namespace velmora::fast
