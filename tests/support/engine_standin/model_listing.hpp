// Internal: the engine's listing of one model folder from the folders its
// folder map names, as GET /api/experiment/models/{folder} answers it.
#pragma once

#include "core/json.hpp"

#include <string_view>

namespace velmora::standin {

// For each directory of `folder` in the map ([[dirs], [endings]] or a plain
// list of dirs), in order: the files below it whose names end in one of the
// folder's endings (any file for a plain list), sorted by name:
// {"name" ("/" between subfolders), "pathIndex", "size", "modified"}. An
// unknown folder gives an empty list.
JsonArray experiment_models(const JsonObject& folder_paths, std::string_view folder);

}  // namespace velmora::standin
