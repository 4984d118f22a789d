// The engine graph of a built-in preset: always image-to-image from the
// canvas, with fixed node ids that later editing steps find nodes by.
#pragma once

#include "catalog/records.hpp"
#include "core/json.hpp"

#include <string_view>

namespace velmora::catalog {

// A new API prompt on each call, nodes in creation order. An empty `te_file`
// or `vae_file` means the preset's first text encoder or VAE. Throws
// std::invalid_argument for a patch whose inputs name `model`.
JsonObject build_graph(const Preset& preset, std::string_view main_file, std::string_view te_file = "",
                       std::string_view vae_file = "");

}  // namespace velmora::catalog
