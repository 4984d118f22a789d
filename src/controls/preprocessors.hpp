// The preprocessor nodes that turn a picture into a control map: the
// default and the choices per control type, the weights each class needs,
// and which of them are still missing.
#pragma once

#include "catalog/edit_mode.hpp"
#include "catalog/records.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::controls {

// A preprocessor node: its class and its literal inputs (the picture apart).
struct Preprocessor {
    std::string cls;
    JsonObject inputs;
};

struct PreprocessorOption {
    std::string cls;
    std::string label;
    JsonObject inputs;
};

// The name of DWPose's input that scales the pose sticks for the SDXL union ControlNet.
inline constexpr std::string_view DWPOSE_STICK_SCALING_INPUT = "scale_stick_for_xinsr_cn";

// Control type to its default preprocessor, in table order.
const std::vector<std::pair<std::string, Preprocessor>>& PREPROCESS();
const Preprocessor* default_preprocessor(std::string_view ctype);
// Control type to the classes the user may choose, in table order.
const std::vector<std::pair<std::string, std::vector<PreprocessorOption>>>& PREPROCESSOR_OPTIONS();
const std::vector<PreprocessorOption>* options_for(std::string_view ctype);
// Node class to the weight files it needs in the preprocessor weight folder.
const std::vector<std::pair<std::string, std::vector<catalog::File>>>& PREPROCESSOR_FILES();
// Node class to (hub repository, estimated size) for the classes that load a
// whole repository from the hub cache.
const std::vector<std::pair<std::string, std::pair<std::string, std::int64_t>>>& TRANSFORMERS_PREPROCESSORS();

// The node a unit of `ctype` runs: the chosen class when it is an available
// option of that type, else the type's default when available, else its
// first available option. `custom` is the chosen class as the request gave
// it (null, an empty text or no text: none). `node_types` none: every class
// is available.
std::optional<Preprocessor> resolve_preprocessor(std::string_view ctype, const Json& custom = nullptr,
                                                 const std::optional<catalog::NodeTypes>& node_types = {});

// What `cls` still needs: the hub repository when the cache lacks it, else
// its weight files that are not regular files under `ckpts_dir` (all of
// them when the folder is unknown).
std::vector<catalog::File> preprocessor_missing_files(std::string_view cls,
                                                      const std::optional<std::filesystem::path>& ckpts_dir);

// The full download size of a class: the repository estimate, or the sum of its files.
std::int64_t preprocessor_size(std::string_view cls);

}  // namespace velmora::controls
