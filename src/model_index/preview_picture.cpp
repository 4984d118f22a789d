/*
 * Names a model's side-car picture and converts uploaded image bytes into it.
 */
#include "model_index/preview_picture.hpp"

#include "core/atomic_write.hpp"
#include "image/image_ops.hpp"

namespace velmora::model_index {

namespace fs = std::filesystem;

fs::path preview_path(const fs::path& model_path) {
    auto p = model_path;
    // Only the last extension goes: a.v1.safetensors gives a.v1.preview.png.
    p.replace_extension();
    p += ".preview.png";
    return p;
}

void save_preview(std::string bytes, const fs::path& target, bool keep_alpha) {
    using image::ColorMode;
    const auto img = image::Image::decode(std::move(bytes));
    const auto mode = img.mode();
    const bool alpha = keep_alpha && (mode == ColorMode::rgba || mode == ColorMode::grey_alpha ||
                                      mode == ColorMode::palette);
    // Decoding, shrinking and encoding finish before the write starts, so a bad image leaves an
    // existing preview in place.
    atomic_write_bytes(target,
                       image::encode_png(image::to_rgb8(image::shrunk_within(img, PREVIEW_BOUND), alpha), 6));
}

}  // namespace velmora::model_index
