// Where model files live outside the engine's own model folders: the model
// hub's local cache and the preprocessor weight folder of the engine's
// ControlNet auxiliary node pack. Nothing here creates a folder.
#pragma once

#include "core/json.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

namespace velmora::model_paths {

// The Depth Anything (V1) large depth-estimation repository in the
// transformers layout.
inline constexpr std::string_view DEPTH_ANYTHING_V1_LARGE_REPO = "LiheYoung/depth-anything-large-hf";

// Whole hub repositories the preprocessor nodes load from the hub cache.
inline constexpr std::array<std::string_view, 3> HF_PREPROCESSOR_REPOS = {
    DEPTH_ANYTHING_V1_LARGE_REPO, "Intel/dpt-hybrid-midas", "Intel/zoedepth-nyu-kitti"};

// $HF_HUB_CACHE; else $HF_HOME/hub; else ~/.cache/huggingface/hub. An empty
// variable counts as unset; the environment is read at every call.
std::filesystem::path hf_hub_dir();

// The cache folder of one repository: "models--" + the id with "/" as "--".
std::filesystem::path hf_repo_dir(std::string_view repo_id);

// Whether one snapshot folder of the repository holds "config.json" and one
// of the weight files. Throws std::filesystem::filesystem_error when the
// snapshots folder exists but cannot be listed.
bool hf_repo_installed(std::string_view repo_id);

// <engine root>/custom_nodes/comfyui_controlnet_aux/ckpts, the engine root
// taken from the folder map (engine_root); nullopt without one.
std::optional<std::filesystem::path> preprocessors_dir(const JsonObject* folders);

}  // namespace velmora::model_paths
