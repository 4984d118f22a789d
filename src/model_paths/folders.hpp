// The engine's model folders and what its folder map says about them.
#pragma once

#include "core/json.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::model_paths {

// The engine model folders the index covers, in the order it lists them.
inline constexpr std::array<std::string_view, 9> FOLDERS = {
    "checkpoints", "diffusion_models", "loras",         "text_encoders", "vae",
    "controlnet",  "model_patches",    "embeddings",    "upscale_models"};

// The directories the folder map lists for `folder`, in the engine's order.
// The engine sends each entry either as a plain list of directories or as the
// pair [[directories], [file endings]]; both give the directories. Members
// that are not texts are passed over; a missing or malformed entry gives none.
std::vector<std::string> folder_dirs(const JsonObject* folders, std::string_view folder);

// The engine's installation folder as its folder map shows it: the
// grandparent of the first "checkpoints" directory whose parent is named
// "models" (names compared exactly, a trailing "/" ignored); nullopt when no
// checkpoints directory fits or the map is missing.
std::optional<std::filesystem::path> engine_root(const JsonObject* folders);

}  // namespace velmora::model_paths
