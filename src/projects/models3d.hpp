// The installed 3D body models as the web UI's 3D view sees them: the
// grouped list from the folder's manifest, the checked paths of a model,
// its picture and its metadata, and the saving of skeleton edits. Every
// call reads the folder anew and blocks; answers the user sees are thrown
// as net::HttpError: net::NOT_FOUND, NO_METADATA.
#pragma once

#include "core/json.hpp"
#include "net/refusal.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::projects {

// A model without its metadata file.
VELMORA_REFUSAL(NO_METADATA, 404, "No metadata");

namespace fs = std::filesystem;

// {"models": [...]} from `<dir>/manifest.json`, body groups first.
JsonObject list_models(const fs::path& dir);

// The model file of a manifest path, when it lies inside the folder (links
// resolved, compared component by component), ends in ".glb" in any case
// and is a regular file; else 404 "Not found".
fs::path model_file(const fs::path& dir, std::string_view path);

// `_thumbs/<picture name>.png` of a model path, when inside the folder and a
// regular file; else 404 "Not found".
fs::path model_thumb(const fs::path& dir, std::string_view path);

// The metadata file beside a checked model; 404 "No metadata" when missing.
fs::path model_metadata(const fs::path& model);

// Applies a skeleton edit ({path, offsets, skin}) to the model's metadata
// after a backup of the old file; returns the backup's path relative to the
// folder. Edits run one at a time.
std::string save_skeleton(const fs::path& dir, const JsonObject& body);

// The picture name of a model path: "\" and "/" become "__", a final
// ".glb" (any case) is dropped.
std::string picture_name(std::string_view path);

}  // namespace velmora::projects
