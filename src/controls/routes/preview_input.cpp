/*
 * Turns the request's bytes into the composed picture and looks for a stored preview of it. The
 * order is fixed: the key is computed from the composed picture with the node's class and inputs,
 * and the lookup needs that key.
 */
#include "controls/routes/preview_input.hpp"

#include "controls/cache.hpp"
#include "controls/routes/refusals.hpp"
#include "image/compose_input.hpp"
#include "net/http_error.hpp"

#include <optional>
#include <tuple>
#include <utility>

namespace velmora::controls {

std::string composed_preview_picture(std::string bytes) {
    try {
        const image::Image picture = image::Image::decode(std::move(bytes), false);
        // Each side is checked by itself: 8192 × 8192 passes, 8193 × 10 is refused. The limit is
        // given twice because the text has a place for each side.
        if (picture.width() > MAX_PREVIEW_SIDE || picture.height() > MAX_PREVIEW_SIDE)
            throw net::HttpError(PICTURE_TOO_LARGE,
                                 {std::to_string(MAX_PREVIEW_SIDE), std::to_string(MAX_PREVIEW_SIDE),
                                  std::to_string(picture.width()), std::to_string(picture.height())});
        return image::_compose_input(picture, std::nullopt);
    } catch (const image::ImageError& e) {
        throw net::HttpError(PICTURE_UNREADABLE, {e.what()});
    }
}

PreviewPicture prepare_preview(std::string bytes, const Preprocessor& pre,
                               const std::filesystem::path& data_dir) {
    PreviewPicture out;
    out.composed = composed_preview_picture(std::move(bytes));
    std::tie(out.image_hash, out.cache_key) = _cn_pre_cache_key(out.composed, pre.cls, pre.inputs);
    out.cached = _read_cached_preview(data_dir, out.cache_key);
    return out;
}

}  // namespace velmora::controls
