// Kind and base architecture of a checkpoint or diffusion model from its
// tensor names (and, for one rule, two metadata words).
#include "model_header/header_map.hpp"

namespace velmora::model_header {

// The rules run from the most specific names to the loosest, and the first match returns. The kind
// is worked out beforehand, but the SDXL and SD15 rules state "checkpoint" themselves.
std::pair<std::string, std::optional<std::string>> detect_diffusion_arch_from_keys(const JsonObject& h,
                                                                                   const JsonObject& meta) {
    using detail::contains;
    using detail::some_key;
    using detail::starts_with_any;
    const bool has_ckpt_parts = some_key(h, [](std::string_view k) {
        return starts_with_any(k, {"first_stage_model.", "conditioner.", "cond_stage_model."});
    });
    const bool has_unet = some_key(h, [](std::string_view k) {
        return starts_with_any(k, {"model.diffusion_model.", "diffusion_model."}) ||
               contains(k, "input_blocks.");
    });
    const std::string blob = detail::meta_blob(meta, {"modelspec.architecture", "modelspec.title"});
    const std::string kind = has_ckpt_parts ? "checkpoint" : "diffusion";
    // Looks for the part anywhere in a key, so a prefix such as "model.diffusion_model." does not
    // matter.
    const auto has = [&](std::string_view part) {
        return some_key(h, [&](std::string_view k) { return contains(k, part); });
    };

    if (some_key(h, [](std::string_view k) {
            return k.starts_with("conditioner.embedders.1.") || contains(k, "label_emb.0.0.weight");
        }))
        return {"checkpoint", "SDXL"};
    if (some_key(
            h, [](std::string_view k) { return k.starts_with("cond_stage_model.transformer.text_model."); }))
        return {"checkpoint", "SD15"};
    // Both block types must be present, though in different keys. Bare "double_blocks." and
    // "single_blocks." names give "diffusion"; with a "first_stage_model." key beside them the
    // kind is "checkpoint".
    if (has("double_blocks.") && has("single_blocks."))
        return {kind, has("double_stream_modulation") ? "Flux2" : "Flux"};
    // Both parts must occur in the same key here. The two architectures share these names, so only
    // the metadata words can tell them apart.
    if (some_key(h, [](std::string_view k) {
            return contains(k, "transformer_blocks.") && (contains(k, "img_mlp") || contains(k, "txt_mlp"));
        }))
        return {kind, contains(blob, "krea") ? "Krea2" : "QwenImage"};
    if (has("layers.0.attention.qkv") && has("adaLN_modulation")) return {kind, "ZImage"};
    // A diffusion network of no known architecture keeps its kind; without one the answer is
    // "diffusion", even when checkpoint parts were seen.
    if (has_unet) return {kind, std::nullopt};
    return {"diffusion", std::nullopt};
}

}  // namespace velmora::model_header
