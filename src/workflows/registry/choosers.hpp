// The model-file choosers a built-in workflow's form adds after the analysis
// parameters: text encoder and VAE for a diffusion-model preset, the
// optional external VAE for a checkpoint preset.
#pragma once

#include "catalog/records.hpp"
#include "core/json.hpp"
#include "workflows/registry/index_view.hpp"
#include "workflows/registry/registry.hpp"

namespace velmora::workflows {

// Appends the choosers the preset's loader calls for to `params`.
void append_choosers(JsonArray& params, const catalog::Preset& preset, const JsonObject& prompt,
                     const Installed& installed, const ModelIndexView* index);

}  // namespace velmora::workflows
