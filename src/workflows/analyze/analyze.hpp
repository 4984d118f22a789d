// Workflow analysis: the parameter schema of an API prompt, traced from its
// image outputs back to the sampler, the prompt texts, the sizes, models,
// image slots, LoRA loaders, exposed inputs, missing model files and the
// switchable steps of the conversion record.
#pragma once

#include "core/json.hpp"
#include "workflows/analyze/graph_view.hpp"

#include <array>
#include <string_view>

namespace velmora::analyze {

// The schema's "kind": "inpaint" when an image slot takes a mask,
// "img2img" when there is an image slot, else "txt2img".
inline constexpr std::array<std::string_view, 3> KINDS = {"txt2img", "img2img", "inpaint"};

// The parameter schema, keys in order: toggles, passthrough, kind, params,
// images, loras {existing, anchor}, outputs, missing_models, warnings.
// `promoted` lists {node, input} entries; `meta` is the conversion record
// (its toggles, passthrough and off_default are read); either may be null.
// GraphError when the prompt is malformed (a node without inputs or
// class_type); nothing partial is returned then.
JsonObject analyze(const JsonObject& prompt, const JsonObject& object_info,
                   const JsonArray* promoted = nullptr, const JsonObject* meta = nullptr);

}  // namespace velmora::analyze
