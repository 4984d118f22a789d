// Reading back the pixels of a PNG the code under test made.
#pragma once

#include <vips/vips8>

#include <string>
#include <vector>

namespace velmora::image::testing {

struct Decoded {
    int width = 0, height = 0, bands = 0;
    vips::VImage img;
    std::vector<int> at(int x, int y) const {
        std::vector<int> out;
        for (double v : img.getpoint(x, y)) out.push_back(int(v));
        return out;
    }
};

inline Decoded decode_png(const std::string& bytes) {
    vips::VImage img = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "").copy_memory();
    return {img.width(), img.height(), img.bands(), img};
}

}  // namespace velmora::image::testing
