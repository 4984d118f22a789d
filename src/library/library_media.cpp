// The files that go with an item besides its PNG: the inpainting mask and
// the thumbnail.
#include "library/library_impl.hpp"

#include "core/atomic_write.hpp"

namespace velmora::library {

namespace {

constexpr int MASK_PNG_COMPRESSION = 9;  // masks are flat: the smallest file costs little
constexpr int THUMB_QUALITY = 82;

}  // namespace

void Library::_save_mask(std::string_view data, image::ImageSize size, std::string_view item_id) {
    std::optional<image::Image> grey;
    try {
        grey = image::to_grey8(image::Image::decode_view(data));
        if (image::ImageSize{grey->width(), grey->height()} != size)
            grey = image::resized(*grey, size.width, size.height, image::Resample::bilinear);
    } catch (const image::ImageError&) {
        return;
    }
    atomic_write_bytes(mask_path(item_id),
                       image::encode_png(image::white_with_alpha(*grey), MASK_PNG_COMPRESSION));
}

void Library::_make_thumb(const image::Image& img, std::string_view item_id) {
    atomic_write_bytes(thumb_path(item_id), image::encode_thumbnail(img, THUMB_SIZE, THUMB_QUALITY));
}

}  // namespace velmora::library
