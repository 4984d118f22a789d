// Adapters of the LoRA family (LoRA, LoHa, LoKr) and the base architecture
// they were trained for, from metadata words, tensor names and shapes.
#include "model_header/header_map.hpp"

#include "core/py.hpp"

#include <algorithm>

namespace velmora::model_header {
namespace {

using detail::contains;
using detail::contains_any;
using detail::starts_with_any;

struct MetaWords {
    std::initializer_list<std::string_view> words;
    const char* arch;
};
// Tried in order, and the first match wins: metadata naming both "krea2" and "qwen" gives Krea2.
// Words must be lower-case because the text they are sought in is.
const MetaWords META_WORDS[] = {
    {{"krea2", "krea 2", "krea-2"}, "Krea2"},    {{"flux3", "flux.3"}, "Flux3"},
    {{"flux2", "flux.2", "klein"}, "Flux2"},     {{"moss"}, "MOSSImage"},
    {{"z-image", "zimage", "lumina"}, "ZImage"}, {{"qwen"}, "QwenImage"},
};

// The last dimension of a shape with two or more dimensions (Python int(),
// saturated); 0 for fewer dimensions.
std::int64_t last_dim(const Json& sh) {
    if (!sh.is_array()) throw HeaderFormatError("tensor shape is not a list of non-negative integers");
    const JsonArray& a = sh.get_array();
    // The 0 leaves the callers' running maximum unchanged.
    if (a.size() < 2) return 0;
    const Json& d = a.back();
    if (d.is_uint64())
        return static_cast<std::int64_t>(std::min<std::uint64_t>(d.get_uint64(), detail::MAX_COUNT));
    return py_int(d);
}

}  // namespace

bool is_lora_header(const JsonObject& h) {
    return detail::some_key(h, [](std::string_view k) {
        if (k == "__metadata__") return false;
        // These markers decide alone. The looser ones below need a known prefix as well, which
        // admits a name such as "diffusion_model.x.lora_A" without the closing dot.
        if (contains_any(k, {".lora_A.", ".lora_B.", ".lora_down.", ".lora_up.", ".hada_w1_a", ".lokr_w1"}))
            return true;
        return starts_with_any(k, {"lora_unet_", "lora_te", "diffusion_model."}) &&
               contains_any(k, {".lora_", "lora_down", "lora_A"});
    });
}

std::optional<std::string> detect_lora_arch(const JsonObject& h, const JsonObject& meta) {
    const std::string blob = detail::meta_blob(meta, {"modelspec.architecture", "ss_base_model_version",
                                                      "ss_sd_model_name", "base_model", "modelspec.title"});
    // Metadata outranks the tensors: a match returns before any name or shape is looked at.
    for (const auto& rule : META_WORDS) {
        if (contains_any(blob, rule.words)) return rule.arch;
    }

    bool has_te2 = false, has_te1 = false, has_sd_unet = false, has_double = false, has_shared_mod = false,
         has_qwen_blocks = false, has_lumina = false;
    std::int64_t attn2_k_in = 0, txt_in_dim = 0;
    // Static, so that `sh` can refer to it or to the entry's own shape without a copy. As an empty
    // list it makes last_dim give 0.
    static const Json no_shape = JsonArray();
    for (const auto& kv : h) {
        if (!kv.value().is_object()) continue;
        const std::string_view k = kv.key();
        const JsonObject& entry = kv.value().get_object();
        const auto found = entry.find("shape");
        const Json& sh = found != entry.end() && truthy(found->value()) ? found->value() : no_shape;
        // A down (A) matrix is shaped rank by input width, so its last dimension reveals the input
        // width of the base layer: [16, 768] gives 768.
        const bool is_down = contains_any(k, {"lora_down", "lora_A"});
        if (k.starts_with("lora_te2_")) {
            has_te2 = true;
        } else if (starts_with_any(k, {"lora_te_", "lora_te1_"})) {
            has_te1 = true;
        }
        if (contains(k, "double_stream_modulation")) has_shared_mod = true;
        if (contains_any(k, {"double_blocks", "single_blocks"})) {
            has_double = true;
            if (contains(k, "txt_in") && is_down) txt_in_dim = std::max(txt_in_dim, last_dim(sh));
        }
        // Stable Diffusion U-Net names contain "transformer_blocks" as well, so a second part is
        // required.
        if (contains(k, "transformer_blocks") && contains_any(k, {"img_mlp", "txt_mlp", "img_mod"}))
            has_qwen_blocks = true;
        if (contains_any(k, {"layers_", "layers."}) &&
            contains_any(k, {"adaLN_modulation", "attention_qkv", "attention.qkv"}))
            has_lumina = true;
        if (starts_with_any(k, {"lora_unet_down_blocks_", "lora_unet_input_blocks_", "lora_unet_up_blocks_",
                                "lora_unet_mid_block_"})) {
            has_sd_unet = true;
            // The key projection of cross-attention takes text embeddings as input, so this width
            // tells which text encoder the base model uses.
            if (contains_any(k, {"attn2_to_k", "attn2.to_k"}) && is_down)
                attn2_k_in = std::max(attn2_k_in, last_dim(sh));
            // Counts as the same evidence as a second text encoder, and leads to SDXL below.
            if (contains_any(k, {"label_emb", "add_embedding"})) has_te2 = true;
        }
    }

    // The scan only collects flags, so this order settles mixed evidence. A looser "krea" is
    // accepted here because the exact spellings have already returned above.
    if (has_qwen_blocks) return contains(blob, "krea") ? "Krea2" : "QwenImage";
    // Either sign suffices: a txt_in width of 7680 gives Flux2 without modulation names, while
    // 4096 alone gives Flux.
    if (has_double) return has_shared_mod || txt_in_dim >= 7000 ? "Flux2" : "Flux";
    if (has_lumina) return "ZImage";
    // has_te2 outranks the width, so a file with second-encoder names is SDXL even if 768 was
    // measured.
    if (has_te2 || attn2_k_in == 2048) return "SDXL";
    if (attn2_k_in == 1024) return "SD20";
    // Also the fallback for U-Net names with no recognised width, such as a file whose attn2_k_in
    // stayed 0.
    if (attn2_k_in == 768 || has_sd_unet || has_te1) return "SD15";
    return std::nullopt;
}

}  // namespace velmora::model_header
