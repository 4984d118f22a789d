// The engine configuration file velmora_comfy.json in the engine folder.
#pragma once

#include "comfy_manager/gpu_detect.hpp"
#include "core/json.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::comfy_manager {

// The file's object; an empty map when it is missing, unreadable, not JSON
// or not an object.
JsonObject _read_existing_comfy_config(const std::filesystem::path& cfg_path);

// The arguments in force: the user's own text split into words when it is
// not blank, else the profile's for `gpu`.
std::vector<std::string> effective_args_of(const GpuInfo& gpu, const std::string& profile,
                                           const std::string& extra_args);

// The record for `gpu`, the profile and the user's arguments, carrying over
// an integer nodes_version from the file in `comfy_dir`; then writes it there
// (indent 2, non-ASCII kept). A failed write is logged, not raised. Blocking.
JsonObject write_comfy_config(const std::filesystem::path& comfy_dir, const GpuInfo& gpu,
                              const std::string& profile, const std::string& extra_args);

}  // namespace velmora::comfy_manager
