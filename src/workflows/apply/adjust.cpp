// Rewrites that fit a graph to its model files and to the machine: tiled VAE
// decoding, an external VAE for checkpoint presets, quantised loaders.
#include "workflows/apply/steps.hpp"

#include "core/py.hpp"
#include "core/text.hpp"

namespace velmora::apply {

using detail::inputs_if;
using detail::inputs_of;
using detail::is_text;
using detail::member;

// Switches plain VAE nodes to their tiled classes. An unknown pixel count is treated as large, so
// only a known count up to the limit, without force, leaves the graph alone.
void tile_vae_decode(JsonObject& p, std::optional<std::int64_t> pixels, bool force, std::int64_t tile_size) {
    if (!force && pixels && *pixels <= TILED_DECODE_PIXELS) return;
    for (auto& kv : p) {
        JsonObject* node = kv.value().if_object();
        if (!node) continue;
        const Json& cls = member(*node, "class_type");
        if (is_text(cls, "VAEDecode")) {
            (*node)["class_type"] = "VAEDecodeTiled";
        } else if (is_text(cls, "VAEEncode")) {
            (*node)["class_type"] = "VAEEncodeTiled";
        } else {
            continue;
        }
        JsonObject& inputs = inputs_of(kv.key(), kv.value());
        // These assignments replace any values the node already had under the same names.
        inputs["tile_size"] = tile_size;
        inputs["overlap"] = 64;
        inputs["temporal_size"] = 64;
        inputs["temporal_overlap"] = 8;
    }
}

namespace {

// The lower-cased text of a file-name input; "" when absent or empty.
std::string file_name(const JsonObject& inputs, std::string_view name) {
    const Json& v = member(inputs, name);
    return truthy(v) ? py_lower(py_str(v)) : std::string();
}

// One row per loader kind: the two classes that replace each other, the input holding the file
// name, and the input only the engine's class keeps.
struct LoaderPair {
    std::string_view engine, quantised, file_input, engine_only;
};
constexpr LoaderPair LOADER_PAIRS[] = {
    {"UNETLoader", "UnetLoaderGGUF", "unet_name", "weight_dtype"},
    {"CLIPLoader", "CLIPLoaderGGUF", "clip_name", "device"},
};

}  // namespace

// Makes the loader class follow the file's suffix in both directions. A UNETLoader given "x.gguf"
// becomes UnetLoaderGGUF and loses weight_dtype; given "x.safetensors" it would turn back with
// weight_dtype "default".
void _sync_quant_loaders(JsonObject& p) {
    for (auto& kv : p) {
        JsonObject* node = kv.value().if_object();
        JsonObject* inputs = inputs_if(kv.value());
        if (!inputs || inputs->empty()) continue;
        const Json& cls = member(*node, "class_type");
        for (const LoaderPair& pair : LOADER_PAIRS) {
            const std::string file = file_name(*inputs, pair.file_input);
            const bool gguf = ends_with(file, ".gguf");
            // The inputs change first: writing the class may move them.
            if (is_text(cls, pair.engine) && gguf) {
                erase_key(*inputs, pair.engine_only);
                (*node)["class_type"] = pair.quantised;
            } else if (is_text(cls, pair.quantised) && !file.empty() && !gguf) {
                // A value already present is kept; the default only fills a gap.
                if (!inputs->contains(pair.engine_only)) (*inputs)[pair.engine_only] = "default";
                (*node)["class_type"] = pair.engine;
            } else {
                continue;
            }
            break;
        }
    }
}

namespace detail {

// Adds a VAELoader and points the checkpoint's VAE readers at it. It acts only when the name is
// not blank, node "ckpt" is a CheckpointLoaderSimple and no node is called "vae".
void _apply_checkpoint_vae(JsonObject& p, const Json& vae_name) {
    if (!vae_name.is_string() || py_strip(vae_name.get_string()).empty()) return;
    const auto ckpt = p.find("ckpt");
    if (ckpt == p.end() || !ckpt->value().is_object() ||
        !is_text(member(ckpt->value().get_object(), "class_type"), "CheckpointLoaderSimple") ||
        p.contains("vae"))
        return;
    // Added before the loop because inserting while iterating could invalidate the iterators; ckpt
    // is not used after this point either.
    p["velmora_vae"] = make_node("VAELoader", JsonObject{{"vae_name", vae_name}}, "External VAE");
    for (auto& kv : p) {
        if (kv.key() == "velmora_vae") continue;
        JsonObject* inputs = inputs_if(kv.value());
        if (!inputs) continue;
        for (auto& in : *inputs) {
            const Json& v = in.value();
            // Output 2 of CheckpointLoaderSimple is the VAE. A link ["ckpt", 2] becomes
            // ["velmora_vae", 0], while ["ckpt", 0] and ["ckpt", 1], the model and CLIP, stay.
            if (is_pair(v) && source_text(v) == "ckpt" && slot_of(v) == 2)
                in.value() = make_link("velmora_vae", 0);
        }
    }
}

}  // namespace detail
}  // namespace velmora::apply
