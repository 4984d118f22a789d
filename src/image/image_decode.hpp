// Decoded pictures: the imaging layer's value type and its decoder.
//
// An Image is an immutable, cheaply copied handle on pixels held in memory,
// with the facts the library needs about where they came from: the colour
// mode of the source, its PNG text chunks and, for a PNG stored as it came,
// the source bytes (so it can be rewritten without re-encoding the pixels).
// The common 8-bit PNG kinds are decoded by the layer's own decoder
// (png_decode.hpp), everything else by libvips; its headers stay out of this
// one.
#pragma once

#include "image/png_chunks.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::image {

// Largest picture decoded, in pixels (width × height). The header is read
// before any pixel, so a small file that claims a huge size is refused
// without allocating for it.
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = 100'000'000;

// Bytes that are not a picture this layer reads, or a picture it refuses;
// the text is the user-facing reason.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The colour mode of a picture's source (for a PNG, its IHDR colour type).
enum class ColorMode { grey, grey_alpha, rgb, rgba, palette, cmyk, other };

class Image {
public:
    struct Impl;

    // Decodes a PNG, JPEG, WebP, GIF or TIFF picture (an animated or
    // multi-page one: its first frame) and loads all its pixels; an EXIF
    // orientation is applied unless `orient` is false (pixels as stored).
    // Throws ImageError.
    static Image decode(std::string data, bool orient = true);
    // The same, from bytes the caller keeps and that are not copied: the
    // Image holds no source, so a PNG made from it is encoded from its
    // pixels. For callers that need the pixels only.
    static Image decode_view(std::string_view data, bool orient = true);

    int width() const;
    int height() const;
    ColorMode mode() const;
    // Whether the decoded pixels carry an alpha channel (a palette or grey
    // PNG with tRNS transparency does).
    bool has_alpha() const;
    // The PNG text chunks of a PNG source, in file order; none otherwise.
    const std::vector<PngText>& texts() const;
    // The text of the last chunk with this keyword, if any.
    std::optional<std::string> text(std::string_view keyword) const;

    const Impl& impl() const { return *impl_; }
    explicit Image(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

private:
    std::shared_ptr<const Impl> impl_;
};

}  // namespace velmora::image
