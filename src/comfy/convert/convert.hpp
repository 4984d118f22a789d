// UI workflow (the graph editor's file) to API prompt (what the engine
// queues), with the conversion record the rest of the system reads.
#pragma once

#include "comfy/convert/catalogue.hpp"
#include "comfy/convert/formats.hpp"
#include "core/json.hpp"

namespace velmora::convert {

struct ConversionResult {
    JsonObject prompt;
    // Keys in order: promoted, missing_types, warnings, toggles, passthrough, off_default.
    JsonObject record;
};

// Converts `workflow` against the engine's node catalogue `object_info`.
// Raises ConversionError when the workflow cannot be converted.
ConversionResult ui_to_api(const JsonObject& workflow, const JsonObject& object_info);

}  // namespace velmora::convert
