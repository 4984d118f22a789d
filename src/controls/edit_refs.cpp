// Reference pictures of the Qwen-Image 2.1 and MOSS-Image edit encoders.
#include "catalog/families.hpp"
#include "catalog/presets.hpp"
#include "controls/apply.hpp"
#include "controls/refs.hpp"
#include "controls/unit.hpp"
#include "core/py.hpp"

#include <algorithm>

namespace velmora::controls {
namespace {

// Counts the units wired by one call, not the slots in use; units past the third are left out.
constexpr std::size_t MAX_REFS = 3;

// Null when the node is missing, is no object or has no "inputs" object, so callers test one
// pointer. The result points into `p` and must be fetched again after a node is added, as an
// insertion may move the members.
JsonObject* inputs_of(JsonObject& p, std::string_view id) {
    Json* n = p.if_contains(id);
    JsonObject* o = n ? n->if_object() : nullptr;
    Json* in = o ? o->if_contains("inputs") : nullptr;
    return in ? in->if_object() : nullptr;
}

std::string slot_key(int slot) {
    return "images.image_" + std::to_string(slot);
}

// First unused slot from `slot` upwards: with image_1 and image_2 taken and a start of 1, it gives
// 3. Pictures the graph already holds are thus kept.
int free_slot(const JsonObject& in, int slot) {
    while (in.contains(slot_key(slot))) ++slot;
    return slot;
}

// A node list that is absent or empty means the engine's nodes are unknown, and then nothing is
// reported as lacking.
bool lacks(const std::optional<catalog::NodeTypes>& node_types, std::string_view cls) {
    return node_types && !node_types->empty() && !node_types->contains(cls);
}

// A missing node, a missing "text" or a falsy value gives an empty string.
std::string text_of(JsonObject& p, std::string_view id) {
    const JsonObject* in = inputs_of(p, id);
    const Json* v = in ? in->if_contains("text") : nullptr;
    return v && truthy(*v) ? py_str(*v) : std::string();
}

// Gives the existing encoder "enc" the VAE link and one LoadImage node per unit. Slots count from
// 1 here, whereas the MOSS wiring counts from 0. Without the encoder the graph stays as it was and
// only a warning is added.
void qwen_refs(JsonObject& p, const JsonObject& refs, const IndexedUnits& units, const JsonObject& images,
               const std::optional<catalog::NodeTypes>& node_types, std::vector<std::string>& warnings) {
    JsonObject* enc = inputs_of(p, "enc");
    if (!enc || lacks(node_types, "TextEncodeQwenImage21")) {
        warnings.push_back("Qwen-Image 2.1: узел TextEncodeQwenImage21 недоступен для референсов");
        return;
    }
    (*enc)["vae"] = refs.at("vae");
    int slot = free_slot(*enc, 1);
    for (std::size_t k = 0; k < units.size() && k < MAX_REFS; ++k, ++slot) {
        // The id carries the unit's index in the request, not its position in `units`: the unit
        // with index 4 becomes "cn4_img". The same index as text must be present in `images`,
        // because at() throws otherwise.
        const std::string img = "cn" + std::to_string(units[k].first) + "_img";
        add_node(p, img, "LoadImage", {{"image", images.at(std::to_string(units[k].first))}},
                 "Reference " + std::to_string(slot));
        // Looked up again because add_node has just inserted into `p`, which can leave the earlier
        // pointer dangling.
        enc = inputs_of(p, "enc");
        (*enc)[slot_key(slot)] = link(img, 0);
    }
}

// Turns the plain text encoders "pos" and "neg" into edit encoders under the same ids, so links to
// them stay valid. When "pos" is already an edit encoder both are left alone, which preserves
// pictures wired to them before.
void moss_encoders(JsonObject& p, const JsonObject& refs) {
    const Json* pos = p.if_contains("pos");
    if (pos && pos->is_object() && get_str(pos->as_object(), "class_type") == "TextEncodeMOSSImageEdit") return;
    // The prompts are copied out before the nodes are replaced, since the new nodes hold them
    // under "prompt" instead of "text".
    const std::string pos_text = text_of(p, "pos"), neg_text = text_of(p, "neg");
    for (const auto& [id, text, title] : {std::tuple{"pos", pos_text, "Prompt (Edit)"},
                                          std::tuple{"neg", neg_text, "Negative (Edit)"}})
        add_node(p, id, "TextEncodeMOSSImageEdit",
                 {{"clip", link("clip", 0)},
                  {"prompt", text},
                  {"vae", refs.at("vae")},
                  {"edit_format", "Moss-Image-Edit"},
                  {"image_strength", 1.0}},
                 std::string(title));
}

// Compares the base name of the file, so an edit LoRA kept in a subfolder is recognised too.
bool is_edit_lora(const Json& node) {
    const JsonObject* n = node.if_object();
    if (!n || get_str(*n, "class_type") != "LoraLoaderModelOnly") return false;
    const JsonObject* in = get_object(*n, "inputs");
    const Json* v = in ? in->if_contains("lora_name") : nullptr;
    return v && catalog::MOSS_EDIT_LORA_ALIASES().contains(catalog::base_name(py_str(*v)));
}

// Switches the graph to editing in a fixed order: encoders, guidance, LoRA, then pictures. The
// encoders come first because replacing them later would discard the picture links. The returned
// link is the one that further model changes must build on.
Json moss_refs(JsonObject& p, const JsonObject& refs, const IndexedUnits& units, const JsonObject& images,
               const catalog::InstalledMap& installed, const std::optional<catalog::NodeTypes>& node_types,
               Json model, std::vector<std::string>& warnings) {
    if (lacks(node_types, "TextEncodeMOSSImageEdit")) {
        warnings.push_back("MOSS-Image: узел TextEncodeMOSSImageEdit недоступен для референсов");
        return model;
    }
    moss_encoders(p, refs);
    // Skip-layer guidance is stretched to the end of sampling in whichever nodes of this class the
    // graph has.
    for (auto& e : p)
        if (JsonObject* n = e.value().if_object(); n && get_str(*n, "class_type") == "SkipLayerGuidanceDiTSimple")
            if (Json* in = n->if_contains("inputs"); in && in->is_object()) in->as_object()["end_percent"] = 1.0;
    if (JsonObject* ks = inputs_of(p, "ksampler")) {
        const Json* cfg = ks->if_contains("cfg");
        // A missing or zero cfg counts as 0.0 and so becomes 4.0, as does 2.0; a value of 3.5 or
        // more is kept.
        if ((cfg && truthy(*cfg) ? py_float(*cfg) : 0.0) < 3.5) (*ks)["cfg"] = 4.0;
    }
    std::optional<std::string> lora;
    // Stops at the first alias that resolves to an installed file, so `lora` holds the file name
    // found and not the alias.
    for (const std::string& alias : catalog::MOSS_EDIT_LORA_ALIASES())
        if ((lora = _resolve_file(alias, installed_of(installed, "loras")))) break;
    // Without the LoRA the references are still wired below; the user only gets the warning.
    if (!lora) {
        warnings.push_back("MOSS-Image: Edit LoRA (moss_image_edit_lora_rank_64_bf16.safetensors) не скачана");
    } else if (std::none_of(p.begin(), p.end(), [](const auto& e) { return is_edit_lora(e.value()); })) {
        add_node(p, "cn_moss_edit_lora", "LoraLoaderModelOnly",
                 {{"model", model}, {"lora_name", *lora}, {"strength_model", 1.0}}, "MOSS-Image Edit LoRA");
        // The new node is named as the exception because its own input must keep the old model
        // link; redirected as well, it would feed itself.
        _rewire(p, model, link("cn_moss_edit_lora", 0), {"cn_moss_edit_lora"});
        model = link("cn_moss_edit_lora", 0);
    }
    const JsonObject* pos = inputs_of(p, "pos");
    // The slot is searched on "pos" alone and used for both encoders, so a picture has the same
    // number in each. Slots start at 0 and titles at 1: slot 0 is shown as "Reference 1".
    int slot = pos ? free_slot(*pos, 0) : 0;
    for (std::size_t k = 0; k < units.size() && k < MAX_REFS; ++k, ++slot) {
        const std::string img = "cn" + std::to_string(units[k].first) + "_img";
        add_node(p, img, "LoadImage", {{"image", images.at(std::to_string(units[k].first))}},
                 "Reference " + std::to_string(slot + 1));
        for (const char* id : {"pos", "neg"})
            if (JsonObject* in = inputs_of(p, id)) (*in)[slot_key(slot)] = link(img, 0);
    }
    return model;
}

}  // namespace

// A family other than these two leaves the graph untouched and gets its model link back.
Json _apply_edit_refs(JsonObject& p, const catalog::Preset& preset, const JsonObject& refs, const IndexedUnits& units,
                      const JsonObject& images, const catalog::InstalledMap& installed,
                      const std::optional<catalog::NodeTypes>& node_types, const Json& model,
                      std::vector<std::string>& warnings) {
    if (preset.family == "qwen") qwen_refs(p, refs, units, images, node_types, warnings);
    if (preset.family == "moss") return moss_refs(p, refs, units, images, installed, node_types, model, warnings);
    return model;
}

}  // namespace velmora::controls
