// A PNG decoder for the pictures this studio mostly handles: 8-bit grey,
// grey with alpha, RGB, RGBA and palette, with or without tRNS, not
// interlaced. It gathers the IDAT data once, inflates it in one call to
// libdeflate and unfilters the rows in place. Everything else (16-bit or
// fewer than 8 bits a sample, Adam7, an EXIF chunk or an ICC profile, chunks out of their
// order, more data than the rows IHDR promises) is left to libvips, which
// decodes or refuses it as it always has. Private to the imaging layer.
#pragma once

#include "image/png_chunks.hpp"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

namespace velmora::image::detail {

// libvips' resolution of a PNG without pHYs in metres: 72 dpi, as it rounds it.
inline constexpr double PNG_DEFAULT_RES = 2.834;

struct FreeSamples {
    void operator()(unsigned char* p) const { std::free(p); }
};

// Decoded samples, expanded as libvips expands them: a palette becomes RGB,
// tRNS transparency becomes an alpha channel.
struct PngPixels {
    int width = 0;
    int height = 0;
    int bands = 0;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
    // Pixels per millimetre as libvips reads them from pHYs.
    double xres = PNG_DEFAULT_RES;
    double yres = PNG_DEFAULT_RES;
    // width × height × bands samples, row after row; from malloc.
    std::unique_ptr<unsigned char[], FreeSamples> samples;
};

// The pixels of a complete PNG walked by walk_png_chunks; nullopt when it is
// not a kind this decoder covers, and for pictures of more than `max_pixels`
// (libvips then decides, or refuses). ImageError when the picture is one it
// covers but its image data is damaged, cut short or uses an unknown filter.
std::optional<PngPixels> decode_png8(const PngChunks& png, std::uint64_t max_pixels);

}  // namespace velmora::image::detail
