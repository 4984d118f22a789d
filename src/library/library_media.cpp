// The files that go with an item besides its PNG: the inpainting mask and
// the thumbnail.
#include "library/library_impl.hpp"

#include "core/atomic_write.hpp"

namespace velmora::library {

namespace {

constexpr int MASK_PNG_COMPRESSION = 9;  // masks are flat: the smallest file costs little
constexpr int THUMB_QUALITY = 82;

}  // namespace

std::optional<Image> Library::_save_mask(std::string_view data, ImageSize size, std::string_view item_id) {
    std::optional<Image> grey;
    try {
        grey = to_grey8(Image::decode_view(data));
        if (ImageSize{grey->width(), grey->height()} != size)
            grey = resized(*grey, size.width, size.height, Resample::bilinear);
    } catch (const ImageError&) {
        return std::nullopt;
    }
    atomic_write_bytes(mask_path(item_id), encode_png(white_with_alpha(*grey), MASK_PNG_COMPRESSION));
    return grey;
}

void Library::_make_thumb(const Image& img, std::string_view item_id, const Image* mask) {
    // Palette pictures may hold transparent entries; grey and colour ones
    // have alpha only when their pixels carry it.
    const bool alpha = img.has_alpha() || img.mode() == ColorMode::palette || mask != nullptr;
    Image thumb = to_rgb8(img, alpha);
    if (mask) thumb = multiply_alpha(thumb, *mask);
    const ImageSize size = fit_within(thumb.width(), thumb.height(), THUMB_SIZE);
    if (size != ImageSize{thumb.width(), thumb.height()})
        thumb = resized(thumb, size.width, size.height, Resample::lanczos);
    atomic_write_bytes(thumb_path(item_id), encode_webp(thumb, THUMB_QUALITY));
}

}  // namespace velmora::library
