/*
 * Turns the installed file names into select parameters and appends them to the form's list,
 * leaving the prompt untouched. A file is offered when the model index tags it as fitting the
 * preset or when a test on its name does, so the choosers also work without an index. For separate
 * loaders, append_row takes the current value from the graph and names the input to write. For a
 * checkpoint, append_external_vae starts from the family's favourite and names no input.
 */
#include "workflows/registry/choosers.hpp"

#include "catalog/compat.hpp"
#include "core/py.hpp"
#include "workflows/registry/name_keys.hpp"

#include <set>

namespace velmora::workflows {

namespace {

// An absent folder reads as an empty set. The result is a reference, either to the static set or
// into inst, so inst must outlive it.
const catalog::NameSet& kind(const Installed& inst, std::string_view k) {
    static const catalog::NameSet none;
    const auto it = inst.find(k);
    return it == inst.end() ? none : it->second;
}

bool has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

JsonArray texts(const std::vector<std::string>& names) {
    JsonArray out;
    for (const auto& n : names) out.emplace_back(n);
    return out;
}

// Each target is a [node, input] pair of the graph that receives the chosen value.
JsonObject chooser(const char* key, const char* label, Json value, JsonArray options, JsonArray targets) {
    JsonObject p;
    p["key"] = key;
    p["label"] = label;
    p["group"] = "model";
    p["type"] = "select";
    p["value"] = std::move(value);
    p["options"] = std::move(options);
    p["targets"] = std::move(targets);
    return p;
}

// Path keys of the index parts of `folder` that `suits` accepts.
template <class Suits>
std::set<std::string> tagged_keys(const ModelIndexView* index, std::string_view folder, Suits suits) {
    std::set<std::string> out;
    // Without an index no file counts as tagged, and the callers' name tests decide alone.
    if (!index) return out;
    for (const ModelInfo& rec : index->parts())
        if (rec.folder == folder && suits(rec)) out.insert(path_key(rec.name));
    return out;
}

// One chooser bound to a graph input. The te flag picks the folder, the preset's list of required
// files and the compatibility test together.
struct Row {
    const char* key;
    const char* label;
    const char* node;
    const char* input;
    bool te;
};

void append_row(JsonArray& params, const Row& row, const catalog::Preset& preset, const JsonObject& prompt,
                const Installed& installed, const ModelIndexView* index) {
    const Json* node = prompt.if_contains(row.node);
    // A graph without this node gets no chooser, since there would be no input to write.
    if (!node) return;
    const catalog::NameSet& set = kind(installed, row.te ? "text_encoders" : "vae");
    std::set<std::string> exact;
    for (const catalog::File& f : row.te ? preset.text_encoders : preset.vaes) exact.insert(py_lower(f.name));
    // Index records and engine listings are both passed through path_key before they are compared,
    // here and in the loop below.
    const auto tagged = tagged_keys(index, row.te ? "text_encoders" : "vae", [&](const ModelInfo& rec) {
        return row.te ? catalog::is_te_compatible(preset, rec.name, rec.compat_families)
                      : has(rec.compat_families, preset.family);
    });
    const JsonObject* node_obj = node->if_object();
    const JsonObject* inputs = node_obj ? get_object(*node_obj, "inputs") : nullptr;
    const Json* cur = inputs ? inputs->if_contains(row.input) : nullptr;
    // A value that is not text, such as a link, is compared in its Python text form; the record
    // itself still gets the original value.
    const std::string cur_val = cur ? (cur->is_string() ? std::string(cur->as_string()) : py_str(*cur)) : "";
    std::vector<std::string> own;
    for (const std::string& m : sorted_lower(set)) {
        // One accepted test is enough. A VAE passes by its index tag, by having the base name of a
        // required file, or by the families detected from its name.
        const bool keep = tagged.count(path_key(m)) ||
                          (row.te ? catalog::is_te_compatible(preset, m)
                                  : exact.count(catalog::base_name(m)) ||
                                        has(catalog::detect_compat_families("vae", m), preset.family));
        if (keep) own.push_back(m);
    }
    // The current file leads the options: with a, b, c and c in use, the list becomes c, a, b. An
    // installed file that failed the compatibility tests is still put in front, so the form can
    // show what the graph uses. One that is not installed is not added.
    if (auto it = std::find(own.begin(), own.end(), cur_val); it != own.end()) {
        own.erase(it);
        own.insert(own.begin(), cur_val);
    } else if (!cur_val.empty() && set.count(cur_val)) {
        own.insert(own.begin(), cur_val);
    }
    JsonArray targets;
    targets.emplace_back(JsonArray{row.node, row.input});
    params.emplace_back(chooser(row.key, row.label, cur ? *cur : Json(cur_val), texts(own), std::move(targets)));
}

void append_external_vae(JsonArray& params, const catalog::Preset& preset, const Installed& installed,
                         const ModelIndexView* index) {
    const catalog::NameSet& set = kind(installed, "vae");
    if (set.empty()) return;
    const auto tagged = tagged_keys(index, "vae", [&](const ModelInfo& rec) { return has(rec.compat_families, preset.family); });
    std::vector<std::string> compat;
    for (const std::string& name : sorted_lower(set))
        if (tagged.count(path_key(name)) || has(catalog::detect_compat_families("vae", name), preset.family))
            compat.push_back(name);
    // With no VAE that fits the family the chooser is left out, just as when none is installed.
    if (compat.empty()) return;
    std::string value;
    // The favourite is matched by base name, so it is found even if its folder differs from the
    // listed path. The first match in sorted order wins, and value then holds the listed name,
    // which is one of the options. A favourite outside compat is ignored.
    if (auto fav = index ? index->get_favorite_part(preset.family, "vae") : std::nullopt)
        for (const std::string& name : compat)
            if (catalog::base_name(name) == catalog::base_name(*fav)) {
                value = name;
                break;
            }
    JsonArray options{""};
    for (const auto& n : compat) options.emplace_back(n);
    // The target list is empty, so this choice cannot be applied by writing one input as
    // append_row's choices can.
    params.emplace_back(chooser("vae", "VAE", Json(value), std::move(options), JsonArray{}));
}

}  // namespace

void append_choosers(JsonArray& params, const catalog::Preset& preset, const JsonObject& prompt,
                     const Installed& installed, const ModelIndexView* index) {
    if (preset.loader == "unet") {
        // The node ids must match those in the built graph; a differing id makes append_row drop
        // the chooser without an error. Loaders other than the two tested here add nothing.
        append_row(params, {"te", "Текстовый энкодер", "clip", "clip_name", true}, preset, prompt, installed, index);
        append_row(params, {"vae", "VAE", "vae", "vae_name", false}, preset, prompt, installed, index);
    } else if (preset.loader == "checkpoint") {
        append_external_vae(params, preset, installed, index);
    }
}

}  // namespace velmora::workflows
