// Canvas pictures as the engine's image loader reads them, and the way back:
// the mask carried in the alpha channel (alpha = 255 − mask), transparency
// flattened over white. Blocking; callers run them on the worker pool.
#pragma once

#include "image/image_decode.hpp"

#include <optional>
#include <string>

namespace velmora::image {

// PNG (compression level 1): 8-bit RGB without a mask, RGBA with one. Pixels
// are used as stored (no EXIF turn), so the mask lines up with the picture;
// a mask of another size is stretched to the picture's. Empty `mask` bytes
// count as none. ImageError for bytes that are not a picture.
std::string _compose_input(const std::string& image, const std::optional<std::string>& mask);
// The same for a picture already decoded with its pixels as stored, for a
// caller that checks the decoded picture first.
std::string _compose_input(const Image& picture, const std::optional<std::string>& mask);

// The mask of a picture _compose_input made: an 8-bit grey PNG of 255 − its
// alpha; none for a picture without alpha or a fully opaque one.
std::optional<std::string> _extract_mask(const std::string& picture);

}  // namespace velmora::image
