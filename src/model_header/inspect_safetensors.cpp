// The server's own record of a safetensors file, from its header alone.
#include "model_header/header_map.hpp"

namespace velmora::model_header {
namespace {

void set_families(DetectionRecord& out, const std::vector<std::string>& fams) {
    // The key is left out when no family matched, so a record does not carry an empty list.
    if (fams.empty()) return;
    JsonArray list;
    for (const auto& f : fams) list.emplace_back(f);
    out["compat_families"] = std::move(list);
}

}  // namespace

std::optional<DetectionRecord> inspect_safetensors(const std::filesystem::path& path) {
    auto header = read_safetensors_header(path);
    if (!header) return std::nullopt;
    auto [h, meta_value] = detail::split_metadata(std::move(*header));

    detail::Counts counts;
    for (const auto& kv : h) {
        // Entries that are not objects add nothing to the totals, but their names still take part
        // in the kind tests below.
        if (!kv.value().is_object()) continue;
        const auto entry = detail::tensor_entry(kv.value().get_object());
        counts.add(entry.dtype, entry.elements);
    }
    // Checked after the tensors, so a bad shape is reported ahead of bad metadata. `meta` refers
    // into meta_value, which lives until the return.
    const JsonObject& meta = detail::metadata_map(meta_value);
    DetectionRecord out{{"v", DETECT_VERSION},
                        {"params", counts.total()},
                        {"dtype", counts.dominant()},
                        {"meta_arch", detail::meta_arch(meta)}};

    // Must precede the U-Net test: "diffusion_model.x.lora_A.weight" passes both and would
    // otherwise be recorded as a diffusion model.
    if (is_lora_header(h)) {
        out["kind"] = "lora";
        if (auto arch = detect_lora_arch(h, meta)) out["arch"] = *arch;
        return out;
    }
    if (detail::has_unet_keys(h)) {
        auto [kind, arch] = detect_diffusion_arch_from_keys(h, meta);
        out["kind"] = kind;
        if (arch) out["arch"] = *arch;
        return out;
    }
    // Reached only without U-Net names, so a file that bundles both is classed by its U-Net.
    if (detail::has_vae_keys(h)) {
        out["kind"] = "vae";
        set_families(out, detect_vae_compat(h));
        return out;
    }
    if (detail::has_te_keys(h)) {
        out["kind"] = "text_encoder";
        set_families(out, detect_te_compat(h));
        return out;
    }
    out["kind"] = "diffusion";
    return out;
}

}  // namespace velmora::model_header
