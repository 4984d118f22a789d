/*
 * Stores a picture's generation metadata as JSON in a PNG text chunk and reads it back. Writing
 * reduces the metadata to a fixed set of fields, wraps it in a chunk and has filter_png place it
 * in the file. Reading accepts the JSON only when its software field carries the name that writing
 * put there.
 */
#include "image/png_meta.hpp"

#include "core/atomic_write.hpp"
#include "image/image_ops.hpp"
#include "image/image_vips.hpp"

#include <algorithm>
#include <vector>

namespace velmora::image {

namespace {

bool forbidden(std::string_view key) {
    return std::find(_FORBIDDEN_META_KEYS.begin(), _FORBIDDEN_META_KEYS.end(), key) !=
           _FORBIDDEN_META_KEYS.end();
}

}  // namespace

// Size comes from the arguments, never from `meta`. Null values and unlisted keys are left out:
// {"seed": 5, "workflow": null, "x": 1} adds only the seed.
JsonObject build_velmora_png_meta(const JsonObject& meta, std::int64_t width, std::int64_t height) {
    JsonObject params;
    if (const auto* p = meta.if_contains("params"); p && p->is_object())
        for (const auto& [key, value] : p->get_object())
            if (!forbidden(key) && !value.is_null()) params[key] = value;

    JsonObject payload;
    payload["version"] = 1;
    payload["software"] = SOFTWARE_NAME;
    payload["width"] = width;
    payload["height"] = height;
    for (const char* key : {"workflow_id", "workflow", "prompt", "seed"})
        if (const auto* v = meta.if_contains(key); v && !v->is_null()) payload[key] = *v;
    if (!params.empty()) payload["params"] = std::move(params);
    return payload;
}

std::string velmora_png_bytes(const Image& img, const JsonObject& meta, bool include_meta) {
    // Written even when metadata is switched off or empty.
    std::vector<std::string> chunks{text_chunk("Software", SOFTWARE_NAME)};
    if (include_meta && !meta.empty()) {
        DumpOptions opts;
        opts.ensure_ascii = false;
        chunks.push_back(
            text_chunk("velmora", dumps(build_velmora_png_meta(meta, img.width(), img.height()), opts)));
    }
    const auto& source = img.impl().png_source;
    // Encoding is skipped when source bytes exist; either way filter_png strips the old text
    // chunks, so earlier metadata does not pile up.
    const std::string encoded = source ? std::string() : encode_png(img, STORED_PNG_LEVEL);
    try {
        return filter_png(source ? *source : encoded, chunks);
    } catch (const PngError& e) {
        throw ImageError(e.what());
    }
}

void save_velmora_png(const Image& img, const std::filesystem::path& dest, const JsonObject& meta,
                      bool include_meta) {
    // The bytes are built in full before the write begins, so a failed encode or rebuild leaves
    // `dest` untouched.
    atomic_write_bytes(dest, velmora_png_bytes(img, meta, include_meta));
}

std::optional<JsonObject> read_velmora_png_meta(const Image& img) {
    const auto text = img.text("velmora");
    if (!text || text->empty()) return std::nullopt;
    Json parsed;
    try {
        parsed = parse(*text);
    } catch (const JsonError&) {
        // Text under this keyword that does not parse counts as no metadata, not as an error.
        return std::nullopt;
    }
    if (!parsed.is_object()) return std::nullopt;
    const auto* software = parsed.get_object().if_contains("software");
    if (!software || !software->is_string() || software->get_string() != SOFTWARE_NAME) return std::nullopt;
    return std::move(parsed.get_object());
}

}  // namespace velmora::image
