// Private to the imaging layer: an Image's libvips side. Only the image_*
// sources include it, so libvips and glib stay out of every other file.
#pragma once

#include "image/image_decode.hpp"

#include <vips/vips8>

#include <optional>
#include <string>

namespace velmora::image {

struct Image::Impl {
    vips::VImage pixels;  // decoded, in memory
    ColorMode mode = ColorMode::other;
    std::vector<PngText> texts;
    // The PNG source bytes when the pixels are exactly what they hold (no
    // orientation applied), so the file can be rewritten without re-encoding.
    std::optional<std::string> png_source;
};

namespace detail {

// Starts libvips once per process (its operation cache off: images made
// from caller-owned buffers must not outlive them in a cache).
void ensure_vips();

Image make_image(vips::VImage pixels, ColorMode mode);

// The samples of `x` as one block, row after row: its own buffer when it is
// in memory already, otherwise a rendering of it that `keep` holds.
const unsigned char* memory_pixels(const vips::VImage& x, vips::VImage& keep);

// A new 8-bit picture in memory, its samples to be written through
// memory_pixels.
vips::VImage new_uchar_image(int width, int height, int bands, VipsInterpretation interpretation);

// Runs `fn`, turning a libvips failure into ImageError with its message.
template <class F>
auto vips_call(F&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (const vips::VError& e) {
        vips_error_clear();
        std::string what = e.what();
        while (!what.empty() && (what.back() == '\n' || what.back() == ' ')) what.pop_back();
        throw ImageError(what.empty() ? "Image operation failed" : what);
    }
}

}  // namespace detail

}  // namespace velmora::image
