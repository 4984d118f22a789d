// Native editing: the model gets the canvas picture as a reference next to
// the prompt instead of re-noising it (FLUX.2/3, Qwen-Image, MOSS-Image).
#pragma once

#include "catalog/presets.hpp"
#include "core/json.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>

namespace velmora::catalog {

// Engine node class names of the node catalogue.
using NodeTypes = std::set<std::string, std::less<>>;
// Engine loader kind ("loras", "vae", "unets", "main", ...) to the installed
// file names as the engine lists them (subfolders with "/" or "\").
using InstalledMap = std::map<std::string, NameSet, std::less<>>;

const NameSet& EDIT_FAMILIES();

// Empty `node_types`: support is assumed.
bool supports_edit(const Preset& preset, const NodeTypes& node_types = {});

// The installed name of the MOSS-Image edit LoRA, the first in byte order when
// several copies are installed; none when `installed` is absent or has none.
std::optional<std::string> _resolve_moss_edit_lora(const InstalledMap* installed);

// Rewrites the run's graph `api` and its resolved values in place; returns a
// warning for the user, or none. Throws std::invalid_argument for a graph
// whose "ksampler" (or Qwen-Image "enc") has no inputs map.
std::optional<std::string> apply_edit_mode(JsonObject& api, const Preset& preset, JsonObject& resolved,
                                           const NodeTypes& node_types = {},
                                           const InstalledMap* installed = nullptr);

}  // namespace velmora::catalog
