// The web UI's form of one record and the storage figures of the index.
#include "model_index/model_index.hpp"

#include "catalog/families.hpp"
#include "core/py.hpp"
#include "model_index/json_text.hpp"

#include <sys/statvfs.h>

#include <algorithm>

namespace velmora::model_index {

namespace fs = std::filesystem;

namespace {

// An unset value becomes null, so the key is present in every record sent.
Json opt_json(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

JsonArray texts(const std::vector<std::string>& list) {
    JsonArray out;
    for (const auto& s : list) out.emplace_back(s);
    return out;
}

// An id without a known name is shown as the id itself.
std::string display_name(const std::string& id) {
    for (const auto& [fid, name] : catalog::FAMILY_NAMES())
        if (fid == id) return name;
    return id;
}

std::int64_t total_size(const std::vector<Record>& list) {
    std::int64_t sum = 0;
    for (const auto& m : list) sum += m->size;
    return sum;
}

// The error_code form makes an unreachable path count as absent instead of throwing.
bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

}  // namespace

// The lock is held for the whole build, so the record, its override and the favourites come from
// one state. favorite_parts and _override_dict take it again, which the recursive mutex allows.
JsonObject ModelIndex::public_(const ModelInfo& m) const {
    std::lock_guard lock(_data_lock);
    JsonObject d;
    d["name"] = m.name;
    d["folder"] = m.folder;
    d["size"] = m.size;
    d["mtime"] = m.mtime;
    d["kind"] = opt_json(m.kind);
    d["arch"] = opt_json(m.arch);
    d["family"] = opt_json(m.family);
    d["compat_families"] = texts(m.compat_families);
    d["quant"] = m.quant;
    d["params"] = m.params;
    d["base_hint"] = opt_json(m.base_hint);
    d["preview"] = opt_json(m.preview);
    d["trigger"] = texts(m.trigger);
    d["description"] = m.description;
    d["error"] = opt_json(m.error);
    d["manual_override"] = m.manual_override;
    d["family_name"] = m.family ? Json(display_name(*m.family)) : Json(nullptr);
    JsonArray compat_names;
    for (const auto& id : m.compat_families) compat_names.emplace_back(display_name(id));
    d["compat_names"] = std::move(compat_names);
    const bool no_family = !m.family || m.family->empty();
    // Models and LoRAs need a family of their own, while parts need at least one compatible
    // family. A VAE with a family but an empty compat_families therefore still needs setup.
    const bool needs_family =
        (in(m.folder, {"checkpoints", "diffusion_models", "loras"}) && no_family) ||
        (in(m.folder, {"text_encoders", "vae", "controlnet", "model_patches"}) && m.compat_families.empty());
    // A quant of "?" counts as unknown, just like an empty one. LoRAs are not asked for a quant.
    const bool needs_quant =
        in(m.folder, {"checkpoints", "diffusion_models", "text_encoders", "vae"}) && (m.quant.empty() || m.quant == "?");
    d["needs_setup"] = m.folder != "preprocessors" && (needs_family || needs_quant);
    JsonArray favorite_for;
    if (m.folder == "text_encoders" || m.folder == "vae") {
        const std::string kind = m.folder == "vae" ? "vae" : "te";
        const auto base = catalog::base_name(m.name);
        // favorite_parts returns only families whose value is an object, so get_object needs no
        // check here. Both names go through base_name before they are compared.
        for (const auto& [family, kinds] : favorite_parts()) {
            const auto* name = kinds.get_object().if_contains(kind);
            const std::string text = name ? text_of(*name) : "";
            if (catalog::base_name(text) == base) favorite_for.emplace_back(family);
        }
    }
    d["favorite_for"] = std::move(favorite_for);
    const auto ov = _override_dict(m.key());
    if (const auto* rec = ov.if_contains("recommended"); rec && truthy(*rec)) d["recommended"] = *rec;
    // The override's note only fills an empty description; text already in the record wins.
    if (const auto* note = ov.if_contains("note"); note && truthy(*note) && m.description.empty())
        d["description"] = text_of(*note);
    return d;
}

JsonObject ModelIndex::storage_stats(const JsonObject& folders) const {
    std::int64_t checkpoints = 0, loras_bytes = 0, others_bytes = 0;
    std::optional<std::string> first_path;
    {
        // The lock covers just the sums and a copy of one path. The disk is probed after it is
        // released, so a slow drive does not block the index.
        std::lock_guard lock(_data_lock);
        checkpoints = total_size(models());
        loras_bytes = total_size(loras());
        // The three lists share no record: technical LoRAs are in others and the remaining ones in
        // loras. Their sum therefore counts no record twice.
        others_bytes = total_size(others());
        if (!items.empty()) first_path = items.begin()->second->path;
    }
    std::optional<fs::path> probe;
    // The first folder that exists decides which drive is reported, even when the models are
    // spread over several.
    for (const auto& member : folders) {
        for (const auto& dir : model_paths::folder_dirs(&folders, member.key())) {
            if (path_exists(dir)) {
                probe = dir;
                break;
            }
        }
        if (probe) break;
    }
    // When none of the given folders exists, the folder of the first indexed file is tried
    // instead.
    if (!probe && first_path) {
        const auto parent = fs::path(*first_path).parent_path();
        if (path_exists(parent)) probe = parent;
    }
    std::int64_t free_bytes = 0, total_bytes = 0;
    std::string drive;
    struct statvfs st {};
    // With no folder to probe, or when the call fails, both figures stay 0 and the drive stays
    // empty.
    if (probe && ::statvfs(probe->c_str(), &st) == 0) {
        // f_bavail counts the blocks an ordinary user may still fill, in units of f_frsize: 1000
        // blocks of 4096 bytes give 4096000. Both factors are widened first so that the product is
        // computed in 64 bits.
        free_bytes = std::int64_t(st.f_bavail) * std::int64_t(st.f_frsize);
        total_bytes = std::int64_t(st.f_blocks) * std::int64_t(st.f_frsize);
        drive = probe->root_path().string();
    }
    return JsonObject{{"checkpoints_bytes", checkpoints},
                      {"loras_bytes", loras_bytes},
                      {"others_bytes", others_bytes},
                      {"total_models_bytes", checkpoints + loras_bytes + others_bytes},
                      {"free_bytes", free_bytes},
                      {"total_bytes", total_bytes},
                      {"drive", drive}};
}

}  // namespace velmora::model_index
