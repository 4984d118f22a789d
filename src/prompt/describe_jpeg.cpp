#include "prompt/prompt.hpp"

#include "image/image_ops.hpp"

namespace velmora::prompt {

namespace {
constexpr int DESCRIBE_BOX = 1024;
constexpr int DESCRIBE_QUALITY = 92;
}  // namespace

std::string _prepare_describe_jpeg(std::string raw_bytes) {
    // Decoding takes the first frame and applies the EXIF orientation.
    const image::Image picture = image::flattened_on_white(image::Image::decode(std::move(raw_bytes)));
    const image::ImageSize fit = image::fit_within(picture.width(), picture.height(), DESCRIBE_BOX);
    const bool shrink = fit.width != picture.width() || fit.height != picture.height();
    const image::Image out =
        shrink ? image::resized(picture, fit.width, fit.height, image::Resample::lanczos) : picture;
    return image::encode_jpeg(out, DESCRIBE_QUALITY);
}

}  // namespace velmora::prompt
