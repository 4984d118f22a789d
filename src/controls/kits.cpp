/*
 * Holds the fixed table that says, per model family, which control types are offered, which files
 * serve them and which engine nodes they need. The table is built on the first call of KITS(), and
 * kit_for finds a preset's kit in it by family. The kit then answers which file a type needs, with
 * "*" standing for a file that serves all types. Since the table stays in place until the program
 * ends, pointers to kits and their files can be kept.
 */
#include "controls/kits.hpp"

#include "catalog/repos.hpp"

#include <algorithm>

namespace velmora::controls {
namespace {

// Chosen by us: community repositories of individual accounts.
constexpr std::string_view SDXL_UNION_PROMAX_REPO = "xinsir/controlnet-union-sdxl-1.0";
constexpr std::string_view KREA2_DEPTH_LORA_REPO = "vantoro/Krea-2-Depth-Control-LoRA";

// `name` is the file name on disk and `path` the place in the repository. They may differ, as with
// the SDXL file, whose name in the repository would say little in a shared folder.
catalog::File hub_file(std::string_view name, std::string_view folder, std::string_view repo, std::string_view path,
                       std::int64_t size) {
    return catalog::File{std::string(name), std::string(folder), catalog::hub_url(repo, path), size};
}

using Files = std::vector<std::pair<std::string, catalog::File>>;

// The "*" key makes file_for return this file for each type except "reference".
Files one_file(catalog::File f) {
    Files out;
    out.emplace_back("*", std::move(f));
    return out;
}

// The keys must match the types listed for the sd15 kit. There is no "*" entry to fall back on, so
// a type without a row here would be shown as needing no file.
Files sd15_files() {
    static constexpr std::pair<std::string_view, std::string_view> NAMES[] = {
        {"canny", "control_v11p_sd15_canny_fp16.safetensors"},
        {"depth", "control_v11f1p_sd15_depth_fp16.safetensors"},
        {"pose", "control_v11p_sd15_openpose_fp16.safetensors"},
        {"lineart", "control_v11p_sd15_lineart_fp16.safetensors"},
        {"scribble", "control_v11p_sd15_scribble_fp16.safetensors"},
        {"softedge", "control_v11p_sd15_softedge_fp16.safetensors"},
        {"normal", "control_v11p_sd15_normalbae_fp16.safetensors"},
        {"tile", "control_v11f1e_sd15_tile_fp16.safetensors"}};
    Files out;
    for (const auto& [type, name] : NAMES) out.emplace_back(std::string(type), _cn11(name));
    return out;
}

std::vector<std::pair<std::string, Kit>> build_kits() {
    // Shared by the sd15 and sdxl kits; a type added here needs both a file row in sd15_files and
    // a name in UNION_TYPE.
    const std::vector<std::string> cn_types = {"canny",    "depth",    "pose",   "lineart",
                                               "scribble", "softedge", "normal", "tile"};
    const std::vector<std::string> ref_types = {"depth", "canny", "lineart", "pose", "reference"};
    std::vector<std::pair<std::string, Kit>> kits;
    // The family is copied into the pair's first member before the kit is moved into the second,
    // because a pair builds its members in that order. The table key and the kit's own family thus
    // agree.
    auto add = [&](Kit k) { kits.emplace_back(k.family, std::move(k)); };
    // The values follow the order of Kit's fields: family, method, types, files, nodes, node pack,
    // strength, note. Reordering the fields would break these rows or silently swap values of the
    // same type.
    add({"sd15", "controlnet", cn_types, sd15_files(), {"ControlNetLoader", "ControlNetApplyAdvanced"}, std::nullopt,
         1.0, "ControlNet 1.1 (lllyasviel): у каждого типа свой файл (0.7 ГБ)."});
    add({"sdxl", "union", cn_types,
         one_file(hub_file("controlnet-union-sdxl-promax.safetensors", "controlnet", SDXL_UNION_PROMAX_REPO,
                           "diffusion_pytorch_model_promax.safetensors", 2510000000)),
         {"ControlNetLoader", "SetUnionControlNetType", "ControlNetApplyAdvanced"}, std::nullopt, 0.7,
         "ControlNet Union ProMax (xinsir): один файл на все типы, работает и с Illustrious."});
    add({"zimage", "patch", {"canny", "depth", "pose", "softedge", "scribble"},
         one_file(hub_file("Z-Image-Turbo-Fun-Controlnet-Union.safetensors", "model_patches",
                           "alibaba-pai/Z-Image-Turbo-Fun-Controlnet-Union",
                           "Z-Image-Turbo-Fun-Controlnet-Union.safetensors", 3100000000)),
         {"ModelPatchLoader", "QwenImageDiffsynthControlnet"}, std::nullopt, 0.8,
         "Alibaba Fun ControlNet Union (официальная модель)."});
    // The list includes "reference", which the union file doesn't serve: file_for gives null for
    // it in spite of the "*" entry.
    add({"qwen", "patch", {"canny", "depth", "pose", "softedge", "scribble", "reference"},
         one_file(hub_file("qwen_image_2.1_fun_controlnet_union_int8_convrot.safetensors", "model_patches",
                           catalog::QW, "model_patches/qwen_image_2.1_fun_controlnet_union_int8_convrot.safetensors",
                           3780000000)),
         {"ModelPatchLoader", "QwenImageDiffsynthControlnet"}, std::nullopt, 0.8,
         "Fun ControlNet Union для Qwen-Image 2.1 (Comfy-Org, INT8)."});
    add({"moss", "moss", {"depth", "color", "reference"},
         one_file(hub_file("moss_image_color_depth_control.safetensors", "loras", catalog::MOSS,
                           "loras/moss_image_color_depth_control.safetensors", 310000000)),
         {"MOSSImageControl"}, std::nullopt, 1.0, "Официальный контроль MOSS: карта глубины и/или цветовые зоны."});
    // With no files, each type of this kit counts as installed; only the ReferenceLatent node is
    // required.
    add({"flux2", "reference", ref_types, {}, {"ReferenceLatent"}, std::nullopt, 1.0,
         "У FLUX.2 Klein нет ControlNet: карта идёт референсом (модель умеет редактировать по картинке). "
         "Опишите в промпте, что взять: «по карте глубины», «по контурам»."});
    add({"flux3", "reference", ref_types, {}, {"ReferenceLatent"}, std::nullopt, 1.0,
         "У FLUX.3 Klein нет ControlNet: карта идёт референсом. Опишите в промпте, что взять из неё."});
    add({"krea2", "krea2", {"depth"},
         one_file(hub_file("krea2_depth_control_lora.safetensors", "loras", KREA2_DEPTH_LORA_REPO,
                           "depth-control-lora.safetensors", 862000000)),
         {"VelmoraKrea2Control"}, std::nullopt, 1.0, "Depth-контроль для Krea 2 (встроенная нода Velmora, Turbo и RAW)."});
    return kits;
}

}  // namespace

// Covers more than the kits offer: "style_ref" has a label here but is in no kit's type list. The
// order is the display order, hence a vector and not a map.
const std::vector<std::pair<std::string, std::string>>& TYPES() {
    static const std::vector<std::pair<std::string, std::string>> types = {
        {"canny", "Canny"},       {"depth", "Depth"},   {"pose", "OpenPose"},  {"lineart", "LineArt"},
        {"scribble", "Scribble"}, {"softedge", "SoftEdge"}, {"normal", "Normal"}, {"tile", "Tile"},
        {"color", "Color"},       {"reference", "Reference"}, {"style_ref", "Стиль (референс)"}};
    return types;
}

std::string type_label(std::string_view ctype) {
    for (const auto& [key, label] : TYPES())
        if (key == ctype) return label;
    return std::string(ctype);
}

// Types that share a mode of the union model have the same name: canny and lineart both select the
// first group, scribble and softedge another.
const std::vector<std::pair<std::string, std::string>>& UNION_TYPE() {
    static const std::vector<std::pair<std::string, std::string>> types = {
        {"canny", "canny/lineart/anime_lineart/mlsd"},
        {"lineart", "canny/lineart/anime_lineart/mlsd"},
        {"depth", "depth"},
        {"pose", "openpose"},
        {"scribble", "hed/pidi/scribble/ted"},
        {"softedge", "hed/pidi/scribble/ted"},
        {"normal", "normal"},
        {"tile", "tile"}};
    return types;
}

// The name serves as both the disk name and the repository path. The size is one figure used for
// all of these files.
catalog::File _cn11(std::string_view name) {
    return hub_file(name, "controlnet", CN11, name, 723000000);
}

// An exact key wins over "*" wherever it stands in the list, so a kit could mix a general file
// with special ones. "reference" is turned away first, because otherwise "*" would match it.
const catalog::File* Kit::file_for(std::string_view ctype) const {
    if (ctype == "reference") return nullptr;
    const catalog::File* any = nullptr;
    for (const auto& [key, f] : files) {
        if (key == ctype) return &f;
        if (key == "*" && !any) any = &f;
    }
    return any;
}

// Compares by name alone, so a file listed under several types is shown once. The pointers refer
// to the kit's own entries and last as long as the kit does.
std::vector<const catalog::File*> Kit::all_files() const {
    std::vector<const catalog::File*> out;
    for (const auto& entry : files)
        if (std::none_of(out.begin(), out.end(), [&](const catalog::File* o) { return o->name == entry.second.name; }))
            out.push_back(&entry.second);
    return out;
}

bool Kit::offers(std::string_view ctype) const {
    return std::find(types.begin(), types.end(), ctype) != types.end();
}

const std::vector<std::pair<std::string, Kit>>& KITS() {
    // Built once, on first use; the language makes this initialisation safe when threads arrive
    // together.
    static const std::vector<std::pair<std::string, Kit>> kits = build_kits();
    return kits;
}

// The table is empty, matching the kits, which all leave their node pack unset.
const std::vector<std::pair<std::string, NodePack>>& NODE_PACKS() {
    static const std::vector<std::pair<std::string, NodePack>> packs;
    return packs;
}

// Null means that the preset's family has no row in the table, so callers must test the result
// before using it.
const Kit* kit_for(const catalog::Preset& preset) {
    for (const auto& [family, kit] : KITS())
        if (family == preset.family) return &kit;
    return nullptr;
}

}  // namespace velmora::controls
