/*
 * Packs a picture and an optional mask into one PNG whose alpha is the inverted mask, and recovers
 * the mask from such a PNG.
 */
#include "image/compose_input.hpp"

#include "image/image_ops.hpp"

namespace velmora::image {

namespace {

constexpr int COMPOSE_PNG_LEVEL = 1;  // uploaded at once, never stored

}  // namespace

std::string _compose_input(const std::string& image, const std::optional<std::string>& mask) {
    return _compose_input(Image::decode_view(image, false), mask);
}

std::string _compose_input(const Image& picture, const std::optional<std::string>& mask) {
    Image flat = flattened_on_white(picture);
    if (mask && !mask->empty()) {
        Image grey = to_grey8(Image::decode_view(*mask, false));
        // The sizes must agree before the merge, because with_inverse_alpha throws on a mismatch.
        if (grey.width() != flat.width() || grey.height() != flat.height())
            grey = resized(grey, flat.width(), flat.height(), Resample::bilinear);
        flat = with_inverse_alpha(flat, grey);
    }
    return encode_png_unfiltered(flat, COMPOSE_PNG_LEVEL);
}

std::optional<std::string> _extract_mask(const std::string& picture) {
    const Image img = Image::decode_view(picture, false);
    if (!img.has_alpha()) return std::nullopt;
    const Image mask = inverted_alpha(img);
    // A mask of zeros was stored as alpha 255 everywhere, so it reads back as no mask.
    if (all_zero(mask)) return std::nullopt;
    return encode_png(mask, 6);
}

}  // namespace velmora::image
