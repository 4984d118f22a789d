// Model families a VAE or a text encoder serves, from its convolution and
// embedding shapes.
#include "model_header/header_map.hpp"

#include "core/py.hpp"

namespace velmora::model_header {
namespace {

using Families = std::vector<std::string>;

bool is(const Json& d, std::int64_t n) {
    return py_equal(d, Json(n));
}

}  // namespace

// The encoder's output width is dimension 0 of its weight and the decoder's input width is
// dimension 1. The encoder numbers are twice the decoder's (64 and 32, 32 and 16, 8 and 4) because
// the encoder puts out a mean and a variance for each latent channel.
Families detect_vae_compat(const JsonObject& h) {
    for (const char* name :
         {"encoder.conv_out.weight", "first_stage_model.encoder.conv_out.weight", "quant_conv.weight"}) {
        const JsonArray sh = detail::_shape(h, name);
        if (sh.empty()) continue;
        // Five dimensions mean a 3D convolution, which settles the families before any width is
        // looked at.
        if (sh.size() == 5) return {"krea2", "qwen"};
        if (is(sh[0], 64)) return {"flux2", "flux3", "moss"};
        if (is(sh[0], 32)) return {"flux1", "zimage"};
        if (is(sh[0], 8)) return {"sdxl", "sd15"};
    }
    // Reached when no encoder tensor was present with a known width, as in a decoder-only file.
    for (const char* name : {"decoder.conv_in.weight", "first_stage_model.decoder.conv_in.weight"}) {
        const JsonArray sh = detail::_shape(h, name);
        // Both dimensions must exist before sh[1] is read.
        if (sh.size() < 2) continue;
        if (sh.size() == 5) return {"krea2", "qwen"};
        if (is(sh[1], 32)) return {"flux2", "flux3", "moss"};
        if (is(sh[1], 16)) return {"flux1", "zimage"};
        if (is(sh[1], 4)) return {"sdxl", "sd15"};
    }
    return {};
}

// The first rule that matches wins, and a width outside the list falls through to the next name.
Families detect_te_compat(const JsonObject& h) {
    const bool has_visual = detail::some_key(h, [](std::string_view k) {
        return detail::starts_with_any(k, {"visual.", "model.visual."});
    });
    if (detail::some_key(h, [](std::string_view k) { return k.starts_with("encoder.block."); }))
        return {"flux1"};
    for (const char* name : {"text_model.embeddings.token_embedding.weight",
                             "transformer.text_model.embeddings.token_embedding.weight"}) {
        const JsonArray sh = detail::_shape(h, name);
        if (sh.size() != 2) continue;
        if (is(sh[1], 768)) return {"flux1", "sdxl", "sd15"};
        if (is(sh[1], 1280)) return {"sdxl"};
    }
    for (const char* name : {"model.embed_tokens.weight", "model.language_model.embed_tokens.weight",
                             "language_model.model.embed_tokens.weight"}) {
        const JsonArray sh = detail::_shape(h, name);
        if (sh.size() != 2) continue;
        // The same width serves different families, and vision tensors tell them apart: 2560 with
        // a "visual." key gives krea2 and flux3, without one flux2 and zimage.
        if (is(sh[1], 2560)) return has_visual ? Families{"krea2", "flux3"} : Families{"flux2", "zimage"};
        if (is(sh[1], 4096)) return has_visual ? Families{"qwen"} : Families{"flux2"};
        if (is(sh[1], 3584)) return {"moss"};
    }
    return {};
}

}  // namespace velmora::model_header
