// Reading the engine's node catalogue as the registry needs it.
#pragma once

#include "core/json.hpp"

#include <string>

namespace velmora::workflows {

// The catalogue as an object; any other answer reads as an empty catalogue.
const JsonObject& catalogue_of(const Json& info);

// The distinct class types of `prompt` that `info` lacks, in code-point order.
JsonArray missing_types(const JsonObject& prompt, const JsonObject& info);

}  // namespace velmora::workflows
