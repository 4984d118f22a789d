// Pictures made with libvips for the description tests, and a look at what
// the engine received.
#pragma once

#include "image/image_vips.hpp"
#include "image/vips_encoded.hpp"

#include <string>
#include <vector>

namespace velmora::prompt::test {

inline std::string encode(vips::VImage img, const char* suffix, vips::VOption* opts = nullptr) {
    image::detail::ensure_vips();
    return image::testing::vips_encoded(img, suffix, opts);
}

// A picture of one colour (one value per band).
inline vips::VImage plain(int w, int h, std::vector<double> colour,
                          VipsInterpretation interp = VIPS_INTERPRETATION_sRGB) {
    image::detail::ensure_vips();
    return vips::VImage::black(w, h)
        .new_from_image(colour)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", interp));
}

inline vips::VImage decoded(const std::string& bytes) {
    image::detail::ensure_vips();
    return vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "").copy_memory();
}

}  // namespace velmora::prompt::test
