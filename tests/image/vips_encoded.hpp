// A libvips picture written into memory in the format `suffix` names
// (".png", ".jpg", ...), for tests that need a file of a given kind.
#pragma once

#include "image/image_vips.hpp"

#include <cstddef>
#include <string>

namespace velmora::image::testing {

inline std::string vips_encoded(const vips::VImage& img, const char* suffix,
                                vips::VOption* options = nullptr) {
    void* buf = nullptr;
    std::size_t len = 0;
    img.write_to_buffer(suffix, &buf, &len, options);
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

}  // namespace velmora::image::testing
