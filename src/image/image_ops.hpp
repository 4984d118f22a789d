// Pixel operations and encoders of the imaging layer, on libvips. Each takes
// images and returns a new one; none changes its arguments. Failures throw
// ImageError. to_rgb8 and white_with_alpha return pipelines
// that are computed when encoded (a failure may surface there);
// to_grey8 and resized compute their pixels at once, as their results are
// usually used more than once.
#pragma once

#include "image/image_decode.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::image {

enum class Resample { bilinear, lanczos };

// The zlib level of the PNGs the studio keeps (the library's pictures, the
// LoRA dataset's): lossless all the same, and the fastest to write.
inline constexpr int STORED_PNG_LEVEL = 1;

struct ImageSize {
    int width = 0;
    int height = 0;
    bool operator==(const ImageSize&) const = default;
};

// The size of a picture shrunk to fit within bound × bound, keeping its
// aspect ratio: unchanged when it already fits (never enlarged); otherwise
// the longer side becomes `bound` and the other side the whole number, at
// least 1, whose ratio comes closest to the picture's (the lower one on a tie).
ImageSize fit_within(int width, int height, int bound);

// The picture shrunk to fit_within(bound) with Lanczos resampling; the same
// picture when it fits already.
Image shrunk_within(const Image& img, int bound);

// 8-bit grey: ITU-R 601-2 luma of the colour channels
// (L = R × 299/1000 + G × 587/1000 + B × 114/1000), alpha dropped.
Image to_grey8(const Image& img);

// 8-bit sRGB (16-bit samples scaled; colours converted by an embedded ICC
// profile, a CMYK picture's without one by libvips' own CMYK profile); with
// `alpha`, an alpha channel (opaque when the picture had none), without it,
// any alpha dropped.
Image to_rgb8(const Image& img, bool alpha);

// Resized to exactly width × height (the aspect ratio is the caller's
// business). A picture with alpha is resampled premultiplied, so transparent
// pixels lend no colour to their neighbours.
Image resized(const Image& img, int width, int height, Resample resample);

// RGBA of the mask's size: white everywhere, alpha = the mask.
Image white_with_alpha(const Image& mask);

// A picture from raw 8-bit samples, `bands` per pixel (1: grey, 3: RGB),
// row by row from the top left; bytes beyond width × height × bands are
// ignored. ImageError when a side is below 1, the picture is larger than
// MAX_IMAGE_PIXELS or `data` holds too few bytes (the sizes are checked
// before any multiplication can overflow).
Image from_raw8(std::string_view data, std::int64_t width, std::int64_t height, int bands);

// RGBA from an 8-bit RGB picture and an 8-bit grey mask of the same size:
// the colours unchanged, alpha = 255 − mask.
Image with_inverse_alpha(const Image& rgb, const Image& mask);
// 8-bit RGB of the picture laid over opaque white with "over" compositing
// (colour = (c × a + 255 × (255 − a)) / 255, rounded as 8-bit blending does).
Image flattened_on_white(const Image& img);
// 8-bit grey: 255 − the picture's alpha (0 everywhere for an opaque picture).
Image inverted_alpha(const Image& img);
// Whether every sample of the picture is 0.
bool all_zero(const Image& img);

// PNG without metadata, in the picture's own colour mode (grey, RGB, with or
// without alpha, 8 or 16 bits; other colour spaces become sRGB), every row
// Paeth-filtered and the bands of rows deflated side by side on the worker
// pool (png_write.hpp). `compression`: zlib's level, 0..9; at level 1, the
// fastest, the filtered rows match runs only.
std::string encode_png(const Image& img, int compression);

// The same PNG written without row filters: larger, but faster to write;
// for pictures that are handed on at once and never stored.
std::string encode_png_unfiltered(const Image& img, int compression);
// Lossy WebP at `quality`, with alpha when the picture has it, no metadata.
std::string encode_webp(const Image& img, int quality);
// A thumbnail: the picture as 8-bit RGB, with alpha when it has some or may
// (a palette), shrunk_within(`bound`), as lossy WebP at `quality`.
std::string encode_thumbnail(const Image& img, int bound, int quality);

// Baseline JPEG at `quality` 1..100, 4:2:0 chroma, no metadata; the picture
// becomes 8-bit sRGB first (any alpha dropped).
std::string encode_jpeg(const Image& img, int quality);

}  // namespace velmora::image
