// The control kits: for each model family that control pictures can steer,
// how a control map enters its graph, the types it offers and the model
// files and engine nodes it needs. Built once; never changed afterwards.
#pragma once

#include "catalog/records.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::controls {

// Control type key to the label shown to the user, in display order.
const std::vector<std::pair<std::string, std::string>>& TYPES();
// The label of a control type; the key itself when it has none.
std::string type_label(std::string_view ctype);

// Control type to the union ControlNet's type name; absent: "auto".
const std::vector<std::pair<std::string, std::string>>& UNION_TYPE();

struct Kit {
    std::string family;
    std::string method;  // controlnet, union, patch, moss, reference, krea2
    std::vector<std::string> types;
    // Control type key, or "*" for every type, to the file serving it.
    std::vector<std::pair<std::string, catalog::File>> files;
    std::vector<std::string> nodes;
    std::optional<std::string> node_pack;
    double strength = 0.8;
    std::string note;

    // The file a unit of `ctype` needs; none for "reference" or no entry.
    const catalog::File* file_for(std::string_view ctype) const;
    // The kit's files without repeats (the first of each name), in table order.
    std::vector<const catalog::File*> all_files() const;
    bool offers(std::string_view ctype) const;
};

// The repository of the SD 1.5 ControlNet 1.1 fp16 files.
inline constexpr std::string_view CN11 = "comfyanonymous/ControlNet-v1-1_fp16_safetensors";
// The SD 1.5 ControlNet 1.1 file of that name.
catalog::File _cn11(std::string_view name);

// Model family id to its kit, in table order.
const std::vector<std::pair<std::string, Kit>>& KITS();

// An installable engine node pack: its folder, git repository and commit.
struct NodePack {
    std::string name;
    std::string repo;
    std::string commit;
};
// Node pack name to its record; no kit needs one.
const std::vector<std::pair<std::string, NodePack>>& NODE_PACKS();

// The kit of the preset's family, or null.
const Kit* kit_for(const catalog::Preset& preset);

}  // namespace velmora::controls
