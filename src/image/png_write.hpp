// Writing 8-bit pixels held in memory as PNG without libvips, several times
// faster than the general writer: the rows are stored unfiltered, at level 0
// in deflate's stored blocks written straight into the file (one copy of the
// pixels and two checksums), at higher levels deflated in one pass by
// libdeflate. Private to the imaging layer.
#pragma once

#include <cstddef>
#include <string>

namespace velmora::image::detail {

// `height` rows of `width` pixels, `bands` 8-bit samples each (1 grey,
// 2 grey and alpha, 3 RGB, 4 RGBA), rows `stride` bytes apart; `level` 0
// (stored) to 12. ImageError when the sizes do not fit a PNG.
std::string png_unfiltered8(const unsigned char* pixels, int width, int height, int bands, std::size_t stride,
                            int level);

}  // namespace velmora::image::detail
