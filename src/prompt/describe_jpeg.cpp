#include "prompt/prompt.hpp"

#include "library/image_ops.hpp"

namespace velmora::prompt {

namespace {
constexpr int DESCRIBE_BOX = 1024;
constexpr int DESCRIBE_QUALITY = 92;
}  // namespace

std::string _prepare_describe_jpeg(std::string raw_bytes) {
    // Decoding takes the first frame and applies the EXIF orientation.
    const library::Image picture = library::flattened_on_white(library::Image::decode(std::move(raw_bytes)));
    const library::ImageSize fit = library::fit_within(picture.width(), picture.height(), DESCRIBE_BOX);
    const bool shrink = fit.width != picture.width() || fit.height != picture.height();
    const library::Image out =
        shrink ? library::resized(picture, fit.width, fit.height, library::Resample::lanczos) : picture;
    return library::encode_jpeg(out, DESCRIBE_QUALITY);
}

}  // namespace velmora::prompt
