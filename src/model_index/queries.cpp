// The index's read operations: the four lists, the files that run with one
// catalog preset and the favourite text encoder and VAE of each family.
#include "model_index/model_index.hpp"

#include "catalog/families.hpp"
#include "catalog/presets.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "model_index/json_text.hpp"

#include <algorithm>

namespace velmora::model_index {

namespace {

// Sits in the overrides map among the model keys. Those contain a "/" after the folder, so none
// can equal this name.
constexpr std::string_view FAVORITES = "__favorite_parts__";

}  // namespace

// The returned pointer shares ownership, so the record stays valid after the lock is released,
// even if the map drops it.
Record ModelIndex::find(std::string_view key) const {
    std::lock_guard lock(_data_lock);
    return items.find(key);
}

std::vector<Record> ModelIndex::models() const {
    std::lock_guard lock(_data_lock);
    std::vector<Record> out;
    for (const auto& [_, m] : items)
        if (in(m->folder, {"checkpoints", "diffusion_models"})) out.push_back(m);
    return out;
}

std::vector<Record> ModelIndex::parts() const {
    std::lock_guard lock(_data_lock);
    std::vector<Record> out;
    for (const auto& [_, m] : items)
        if (in(m->folder, {"text_encoders", "vae"})) out.push_back(m);
    return out;
}

std::vector<Record> ModelIndex::others() const {
    std::lock_guard lock(_data_lock);
    std::vector<Record> out;
    for (const auto& [_, m] : items) {
        // Takes exactly the LoRAs that loras() leaves out, so each LoRA is in one of the two lists
        // and never in both.
        if (in(m->folder, {"text_encoders", "vae", "controlnet", "model_patches", "embeddings", "upscale_models",
                           "preprocessors"}) ||
            (m->folder == "loras" && catalog::is_technical_lora(m->name)))
            out.push_back(m);
    }
    return out;
}

std::vector<Record> ModelIndex::loras() const {
    std::lock_guard lock(_data_lock);
    std::vector<Record> out;
    for (const auto& [_, m] : items)
        if (m->folder == "loras" && !catalog::is_technical_lora(m->name)) out.push_back(m);
    return out;
}

// Collects two groups from models(). Group 0 holds files named like the main file of one of the
// preset's variants, accepted without further checks; group 1 holds other files that pass the
// architecture or family, loader and name tests.
std::vector<Record> ModelIndex::files_for(const catalog::Preset& preset) const {
    std::lock_guard lock(_data_lock);
    std::vector<std::string> own;
    for (const auto& v : preset.variants) own.push_back(py_lower(v.main.name));
    struct Entry {
        int group;
        std::size_t position;
        std::string lower_name;
        Record record;
    };
    std::vector<Entry> entries;
    for (const auto& m : models()) {
        const auto base = catalog::base_name(m->name);
        if (const auto it = std::find(own.begin(), own.end(), base); it != own.end()) {
            // The variant's index becomes the position, so these files later follow the preset's
            // own order.
            entries.push_back({0, std::size_t(it - own.begin()), py_lower(m->name), m});
            continue;
        }
        bool pass;
        // A known architecture decides alone; the family counts only when there is none. A file
        // with an unlisted arch fails here even if its family matches the preset.
        if (m->arch && !m->arch->empty())
            pass = std::find(preset.archs.begin(), preset.archs.end(), *m->arch) != preset.archs.end();
        else
            pass = m->family && *m->family == preset.family;
        // A family the user set by hand can still admit a file that the detected values ruled out;
        // it never excludes one.
        const auto ov = _override_dict(m->key());
        if (const auto* f = ov.if_contains("family"); f && f->is_string() && f->get_string() == preset.family)
            pass = true;
        if (!pass) continue;
        // models() yields only two folders, so a checkpoint preset keeps files from "checkpoints"
        // and any other loader keeps those from "diffusion_models".
        if ((preset.loader == "checkpoint") != (m->folder == "checkpoints")) continue;
        if (!catalog::preset_name_matches(preset, base)) continue;
        entries.push_back({1, 0, py_lower(m->name), m});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // Orders by group, then variant, then name: (0, 0, "z") comes before (0, 1, "a"), and both
        // come before (1, 0, "a"). In group 1 the position is always 0, so the name decides.
        return std::tie(a.group, a.position, a.lower_name) < std::tie(b.group, b.position, b.lower_name);
    });
    std::vector<Record> out;
    out.reserve(entries.size());
    for (auto& e : entries) out.push_back(std::move(e.record));
    return out;
}

// Returns a copy in which every value is an object. Entries of another type are skipped, so
// callers may use get_object directly.
JsonObject ModelIndex::favorite_parts() const {
    std::lock_guard lock(_data_lock);
    JsonObject out;
    const auto* fav = overrides.if_contains(FAVORITES);
    if (!fav || !fav->is_object()) return out;
    for (const auto& [family, kinds] : fav->get_object())
        if (kinds.is_object()) out[family] = kinds.get_object();
    return out;
}

std::optional<std::string> ModelIndex::get_favorite_part(std::string_view family, std::string_view kind) const {
    const auto fav = favorite_parts();
    const auto* kinds = fav.if_contains(family);
    if (!kinds) return std::nullopt;
    const auto* name = kinds->get_object().if_contains(kind);
    // An empty or null name reads as no favourite.
    if (!name || !truthy(*name)) return std::nullopt;
    return text_of(*name);
}

JsonObject ModelIndex::set_favorite_part(const std::string& family, const std::string& kind,
                                         const std::optional<std::string>& name) {
    // Checked before anything changes, so a bad argument leaves both the map and the file as they
    // were.
    if (!is_family_id(family) || (kind != "te" && kind != "vae")) throw ValueError("bad family or kind");
    std::lock_guard lock(_data_lock);
    auto fav = favorite_parts();
    JsonObject entry;
    if (const auto* cur = fav.if_contains(family)) entry = cur->get_object();
    // An unset or empty name clears this kind. If {"te": "a"} loses "te", the entry is empty and
    // the whole family is removed below.
    if (name && !name->empty())
        entry[kind] = *name;
    else
        erase_key(entry, kind);
    if (!entry.empty())
        fav[family] = std::move(entry);
    else
        erase_key(fav, family);
    // Copied rather than moved, because the same map is returned to the caller after the write.
    overrides[FAVORITES] = fav;
    _write_overrides();
    return fav;
}

}  // namespace velmora::model_index
