// Internal to the imaging layer: a PNG of 8-bit samples written at
// compression level 0 without a compressor. The rows are stored as they are
// (filter "none") in deflate's stored blocks, so writing costs one copy of
// the pixels and two checksums.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::library::detail {

// `pixels` holds height rows of width × bands bytes, top row first; `bands`
// 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA. nullopt when the picture is too
// large for one data chunk (2^31 − 1 bytes).
std::optional<std::string> stored_png(const unsigned char* pixels, std::uint32_t width, std::uint32_t height,
                                      int bands);

}  // namespace velmora::library::detail
