/*
 * Converts, resizes, blends and encodes pictures, reading the libvips image inside an Image and
 * wrapping each new result in another Image. Most colour conversion goes through srgb8, which
 * applies a profile first, then the colour space, then the band count and sample depth. Some
 * results stay lazy libvips pipelines, so code that walks raw samples must first get them into
 * memory, through copy_memory or detail::memory_pixels. PNG output passes those samples to
 * detail::png_bytes, while WebP and JPEG use libvips' own savers. No state is kept between calls.
 */
#include "image/image_ops.hpp"

#include "image/image_vips.hpp"
#include "image/png_write.hpp"

#include <cmath>
#include <optional>

namespace velmora::image {

using vips::VImage;

namespace {

// The reference points into the shared Impl, so it is valid only while some Image still holds that
// Impl.
const VImage& px(const Image& img) {
    return img.impl().pixels;
}

// An embedded ICC profile's colours, or a CMYK picture's without one by
// libvips' own CMYK profile, turned into 8-bit sRGB, alpha as it was; none
// when the profile does not fit the pixels (it is then passed over, as
// browsers do).
std::optional<VImage> by_profile(const VImage& x) {
    const bool cmyk = x.interpretation() == VIPS_INTERPRETATION_CMYK;
    // Without a profile there is nothing to do here; srgb8 goes on with the plain colour space
    // conversion.
    if (!cmyk && x.get_typeof(VIPS_META_ICC_NAME) == 0) return std::nullopt;
    auto opts = VImage::option()->set("embedded", true)->set("depth", 8);
    // This is a fallback: a profile embedded in the picture takes precedence over it.
    if (cmyk) opts->set("input_profile", "cmyk");
    try {
        return x.icc_transform("srgb", opts);
    } catch (const vips::VError&) {
        // The failure is handled here, so its text must not linger in libvips' error buffer and
        // turn up in a later error.
        vips_error_clear();
        return std::nullopt;
    }
}

// Colour bands in sRGB, 8 bits per sample (16-bit samples scaled), alpha as
// it was; the colours converted by the picture's ICC profile when it has one.
VImage srgb8(VImage x) {
    // A successful profile conversion already yields sRGB, so the colour space step below is then
    // skipped.
    if (auto converted = by_profile(x)) x = std::move(*converted);
    if (x.interpretation() != VIPS_INTERPRETATION_sRGB && vips_colourspace_issupported(x.get_image()))
        x = x.colourspace(VIPS_INTERPRETATION_sRGB);
    if (x.bands() <= 2) {  // grey the colour converter does not know
        const VImage grey = x[0];
        const VImage rgb = grey.bandjoin(grey).bandjoin(grey);
        // The grey band is repeated as red, green and blue, and a second band, the alpha, becomes
        // the fourth. Callers can therefore rely on at least three bands, with alpha at index 3.
        x = x.bands() == 2 ? rgb.bandjoin(x[1]) : rgb;
    }
    // 65535 / 257 is exactly 255, so the full 16-bit range maps onto 0..255. The division gives
    // floats and the cast below truncates, hence the rounding: 32768 / 257 is about 127.502 and
    // becomes 128.
    if (x.format() == VIPS_FORMAT_USHORT) x = (x / 257).round(VIPS_OPERATION_ROUND_RINT);
    if (x.format() != VIPS_FORMAT_UCHAR) x = x.cast(VIPS_FORMAT_UCHAR);
    if (x.interpretation() == VIPS_INTERPRETATION_sRGB) return x;  // an image in memory stays there
    // Only the label changes here; the samples stay as they are.
    return x.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

double closeness(double aspect, double ratio) {
    return std::abs(aspect - ratio);
}

}  // namespace

ImageSize fit_within(int width, int height, int bound) {
    if (width <= bound && height <= bound) return {width, height};
    const double aspect = static_cast<double>(width) / height;
    // Tries the whole numbers on both sides of the exact length and keeps the one with the smaller
    // key; the strict comparison lets the lower one win a tie. This is not plain rounding: for
    // 7000×100 within 100 the exact height is about 1.43, but height 2 (ratio 50) is closer to 70
    // than height 1 (ratio 100), so the result is 100×2.
    const auto pick = [](double number, auto key) {
        const double lo = std::floor(number), hi = std::ceil(number);
        return std::max(static_cast<int>(key(hi) < key(lo) ? hi : lo), 1);
    };
    // Square and upright pictures: the height becomes the bound. 300×600 within 100 gives 50×100.
    if (1.0 >= aspect) {
        const int w = pick(bound * aspect, [&](double n) { return closeness(aspect, n / bound); });
        return {w, bound};
    }
    // A height of 0 would divide by zero, so it gets the key 0, which no other key can beat; pick
    // then raises it to 1. 1000×2 within 100 has an exact height of 0.2 and ends as 100×1.
    const int h = pick(bound / aspect, [&](double n) { return n == 0 ? 0.0 : closeness(aspect, bound / n); });
    return {bound, h};
}

Image shrunk_within(const Image& img, int bound) {
    const ImageSize size = fit_within(img.width(), img.height(), bound);
    // The returned Image shares its pixels with the argument, so nothing is resampled or copied.
    if (size == ImageSize{img.width(), img.height()}) return img;
    return resized(img, size.width, size.height, Resample::lanczos);
}

Image to_grey8(const Image& img) {
    return detail::vips_call([&] {
        VImage x = px(img);
        // The luma weights below apply to RGB only. Unlike srgb8, this applies no embedded profile
        // to RGB pictures; their samples are weighed as stored.
        if (x.interpretation() == VIPS_INTERPRETATION_CMYK) x = x.colourspace(VIPS_INTERPRETATION_sRGB);
        // The result is float, with its fractions kept until the rounding below.
        if (x.format() == VIPS_FORMAT_USHORT) x = x / 257;
        if (x.bands() == 1 && x.format() == VIPS_FORMAT_UCHAR &&
            x.interpretation() == VIPS_INTERPRETATION_B_W)
            return detail::make_image(x.copy_memory(), ColorMode::grey);  // already what is asked
        // The three weights add up to 65536, so white stays 255, and adding 32768, half the
        // divisor, makes the floor round to nearest. Pure red gives (255 × 19595 + 32768) / 65536,
        // about 76.7, floored to 76.
        VImage grey;
        if (x.bands() == 1 && x.format() == VIPS_FORMAT_UCHAR) {
            grey = x;  // already 8-bit grey
        } else if (x.bands() >= 3) {
            // The integer form of the 601-2 weights, rounded; exact in float.
            grey = ((x[0] * 19595 + x[1] * 38470 + x[2] * 7471 + 32768) / 65536).floor();
        } else {
            // Grey with alpha and 16-bit grey end up here: only the first band is used, and the
            // fractions left by the division by 257 are rounded before the cast can truncate them.
            grey = x[0].round(VIPS_OPERATION_ROUND_RINT);
        }
        grey = grey.cast(VIPS_FORMAT_UCHAR)
                   .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
        return detail::make_image(grey.copy_memory(), ColorMode::grey);
    });
}

Image to_rgb8(const Image& img, bool alpha) {
    return detail::vips_call([&] {
        VImage x = srgb8(px(img));
        // srgb8 has already brought the samples to 8 bits, so 255 means opaque.
        if (alpha && x.bands() == 3) x = x.bandjoin_const({255});
        if (!alpha && x.bands() == 4) x = x.extract_band(0, VImage::option()->set("n", 3));
        return detail::make_image(x, alpha ? ColorMode::rgba : ColorMode::rgb);
    });
}

Image resized(const Image& img, int width, int height, Resample resample) {
    return detail::vips_call([&] {
        VImage x = px(img);
        // Remembered because premultiplying turns the samples into floats; the original format is
        // restored after the resize.
        const VipsBandFormat format = x.format();
        const bool alpha = x.has_alpha();
        if (alpha) x = x.premultiply();
        // The two axes scale independently: 400×300 to 100×150 uses 0.25 across and 0.5 down.
        x = x.resize(
            static_cast<double>(width) / x.width(),
            VImage::option()
                ->set("vscale", static_cast<double>(height) / x.height())
                ->set("kernel", resample == Resample::lanczos ? VIPS_KERNEL_LANCZOS3 : VIPS_KERNEL_LINEAR)
                ->set("gap", 0.0));  // the kernel over the whole reduction, no box pre-shrink
        // Alpha must be divided out again before the samples are stored, and the floats rounded
        // because the cast below truncates.
        if (alpha) x = x.unpremultiply().round(VIPS_OPERATION_ROUND_RINT);
        if (x.format() != format) x = x.cast(format);
        // The scale factors are exact ratios; guard against a rounding step
        // of the resampler all the same.
        if (x.width() != width || x.height() != height)
            x = x.crop(0, 0, std::min(x.width(), width), std::min(x.height(), height))
                    .embed(0, 0, width, height, VImage::option()->set("extend", VIPS_EXTEND_COPY));
        return detail::make_image(x.copy_memory(), img.mode());
    });
}

Image white_with_alpha(const Image& mask) {
    return detail::vips_call([&] {
        const VImage& m = px(mask);
        // The constant image takes its size and sample format from the mask. The mask needs to be
        // 8-bit with a single band for the join to give RGBA.
        const VImage white = m.new_from_image(std::vector<double>{255, 255, 255});
        const VImage out =
            white.bandjoin(m).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        return detail::make_image(out, ColorMode::rgba);
    });
}

Image flattened_on_white(const Image& img) {
    return detail::vips_call([&] {
        const VImage& own = px(img);
        // 8-bit sRGB samples are blended as they stand; anything else goes through srgb8 first.
        const bool ready = own.interpretation() == VIPS_INTERPRETATION_sRGB && own.bands() >= 3 &&
                           own.format() == VIPS_FORMAT_UCHAR;
        // The loop below walks the samples as one continuous block, so they must be in memory
        // rather than in a pending pipeline.
        const VImage x = (ready ? own : srgb8(own)).copy_memory();
        if (x.bands() == 3) return detail::make_image(x, ColorMode::rgb);
        // One pass over the samples in memory: as libvips arithmetic this
        // blend takes several float operations per sample.
        VImage out = VImage::new_memory();
        vips_image_init_fields(out.get_image(), x.width(), x.height(), 3, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                               VIPS_INTERPRETATION_sRGB, 1.0, 1.0);
        // Allocates the sample buffer from the fields set above, so it has to come after them and
        // before the first write.
        if (vips_image_write_prepare(out.get_image())) throw vips::VError();
        const auto* src = static_cast<const unsigned char*>(x.data());
        auto* dst = VIPS_IMAGE_ADDR(out.get_image(), 0, 0);
        const std::size_t pixels = std::size_t(x.width()) * std::size_t(x.height());
        // Alpha is read from the fourth band; the step is the band count, so the pointer lands on
        // the next pixel.
        const std::size_t step = std::size_t(x.bands());
        for (std::size_t i = 0; i < pixels; ++i, src += step, dst += 3) {
            const unsigned a = src[3];
            for (int c = 0; c < 3; ++c) {
                // Together with the next line this divides by 255 with rounding, using shifts
                // only. For c = 100 and a = 128, t is 12800 + 32385 + 128 = 45313, t >> 8 is 177,
                // and (45313 + 177) >> 8 gives 177, matching 45185 / 255 ≈ 177.2.
                const unsigned t = src[c] * a + (255 - a) * 255 + 128;
                dst[c] = static_cast<unsigned char>((t + (t >> 8)) >> 8);
            }
        }
        return detail::make_image(out, ColorMode::rgb);
    });
}

Image from_raw8(std::string_view data, std::int64_t width, std::int64_t height, int bands) {
    if (width < 1 || height < 1)
        throw ImageError("size " + std::to_string(width) + "x" + std::to_string(height) + " is not positive");
    // Dividing the limit instead of multiplying the sides cannot overflow. For 20000×5001 the
    // quotient is 19996, so the picture is refused. Passing this check also means both sides fit
    // the int casts below.
    if (std::uint64_t(width) > MAX_IMAGE_PIXELS / std::uint64_t(height))
        throw ImageError("size " + std::to_string(width) + "x" + std::to_string(height) + " is too large");
    const std::uint64_t need = std::uint64_t(width) * std::uint64_t(height) * std::uint64_t(bands);
    if (data.size() < need)
        throw ImageError("expected " + std::to_string(need) + " bytes, got " + std::to_string(data.size()));
    return detail::vips_call([&] {
        detail::ensure_vips();
        // The pixels are copied: the caller's buffer may go right after.
        VipsImage* raw = vips_image_new_from_memory_copy(data.data(), need, int(width), int(height), bands,
                                                         VIPS_FORMAT_UCHAR);
        // A null result means libvips failed; it must be caught before the image's fields are
        // touched.
        if (!raw) throw vips::VError();
        const bool grey = bands == 1;
        // Set on the new image itself, which stays a plain memory image: a
        // copy operation would make every later reader run a pipeline.
        raw->Type = grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
        // The VImage takes over the reference that libvips returned, so raw needs no separate
        // release.
        return detail::make_image(VImage(raw), grey ? ColorMode::grey : ColorMode::rgb);
    });
}

Image with_inverse_alpha(const Image& rgb, const Image& mask) {
    return detail::vips_call([&] {
        const VImage& c = px(rgb);
        const VImage& m = px(mask);
        // The loop below checks no bounds: it reads three colour bytes and one mask step per
        // pixel, so depth, bands and sizes must be settled here.
        if (c.bands() != 3 || c.format() != VIPS_FORMAT_UCHAR || m.format() != VIPS_FORMAT_UCHAR ||
            m.width() != c.width() || m.height() != c.height())
            throw ImageError("an alpha mask needs 8-bit RGB and an 8-bit mask of the same size");
        // When the pixels have to be computed first, these hold the result that the raw pointers
        // point into, so they must live until the loop ends.
        VImage keep_colour, keep_mask;
        const unsigned char* colour = detail::memory_pixels(c, keep_colour);
        const unsigned char* grey = detail::memory_pixels(m, keep_mask);
        VImage out = detail::new_uchar_image(c.width(), c.height(), 4, VIPS_INTERPRETATION_sRGB);
        unsigned char* to = out.get_image()->data;
        const std::size_t n = std::size_t(c.width()) * std::size_t(c.height());
        // Only the first band of the mask is read; stepping by the band count skips any others.
        const int step = m.bands();
        for (std::size_t i = 0; i < n; ++i, to += 4, colour += 3, grey += step) {
            to[0] = colour[0];
            to[1] = colour[1];
            to[2] = colour[2];
            // A mask value of 255 becomes fully transparent and 0 stays opaque; 200 becomes alpha
            // 55.
            to[3] = static_cast<unsigned char>(255 - *grey);
        }
        return detail::make_image(out, ColorMode::rgba);
    });
}

Image inverted_alpha(const Image& img) {
    return detail::vips_call([&] {
        const VImage x = srgb8(px(img));
        // Without alpha, a constant 255 stands in for it, so the subtraction below gives 0
        // everywhere.
        const VImage alpha = x.bands() == 4 ? x[3] : x[0].new_from_image(std::vector<double>{255});
        const VImage out = (255 - alpha)
                               .cast(VIPS_FORMAT_UCHAR)
                               .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
        // Computed at once, because _extract_mask reads the result twice: once in all_zero and
        // once when encoding.
        return detail::make_image(out.copy_memory(), ColorMode::grey);
    });
}

// For unsigned samples, which cannot be negative, a maximum of 0 means that all are 0.
bool all_zero(const Image& img) {
    return detail::vips_call([&] { return px(img).max() == 0; });
}

namespace {

std::string write_png(const Image& img, int compression, bool filtered) {
    return detail::vips_call([&] {
        VImage x = px(img);
        const auto interp = x.interpretation();
        const bool own_mode = interp == VIPS_INTERPRETATION_sRGB || interp == VIPS_INTERPRETATION_B_W ||
                              interp == VIPS_INTERPRETATION_RGB16 || interp == VIPS_INTERPRETATION_GREY16;
        const bool own_format = x.format() == VIPS_FORMAT_UCHAR || x.format() == VIPS_FORMAT_USHORT;
        // Grey and RGB pictures with 8 or 16 bits pass through at their own depth; the rest, CMYK
        // or float samples for instance, are converted by srgb8.
        if (!own_mode || !own_format || x.bands() > 4) x = srgb8(x);
        // Owns the samples when they had to be computed, so it must outlive the png_bytes call
        // that reads through the pointer.
        VImage keep;
        const unsigned char* pixels = detail::memory_pixels(x, keep);
        return detail::png_bytes({.pixels = pixels,
                                  .width = x.width(),
                                  .height = x.height(),
                                  .bands = x.bands(),
                                  .depth = x.format() == VIPS_FORMAT_USHORT ? 16 : 8,
                                  .stride = std::size_t(VIPS_IMAGE_SIZEOF_LINE(x.get_image()))},
                                 compression, filtered);
    });
}

}  // namespace

std::string encode_png(const Image& img, int compression) {
    return write_png(img, compression, true);
}

std::string encode_png_unfiltered(const Image& img, int compression) {
    return write_png(img, compression, false);
}

std::string encode_webp(const Image& img, int quality) {
    return detail::vips_call([&] {
        const VImage x = srgb8(px(img));
        void* buf = nullptr;
        std::size_t len = 0;
        x.write_to_buffer(".webp", &buf, &len, VImage::option()->set("Q", quality)->set("strip", true));
        std::string out(static_cast<const char*>(buf), len);
        // libvips leaves the buffer to the caller; the string already has its own copy, so the
        // buffer can go.
        g_free(buf);
        return out;
    });
}

std::string encode_thumbnail(const Image& img, int bound, int quality) {
    // Palette pictures may hold transparent entries; grey and colour ones
    // have alpha only when their pixels carry it.
    const bool alpha = img.has_alpha() || img.mode() == ColorMode::palette;
    // Conversion comes before the shrink, so resized sees 8-bit samples with any alpha already in
    // place and can premultiply them.
    return encode_webp(shrunk_within(to_rgb8(img, alpha), bound), quality);
}

std::string encode_jpeg(const Image& img, int quality) {
    return detail::vips_call([&] {
        VImage x = srgb8(px(img));
        // Alpha is cut off, not blended, so transparent pixels show their stored colour. A caller
        // that wants them white must use flattened_on_white first.
        if (x.bands() == 4) x = x.extract_band(0, VImage::option()->set("n", 3));
        void* buf = nullptr;
        std::size_t len = 0;
        x.write_to_buffer(".jpg", &buf, &len,
                          VImage::option()
                              ->set("Q", quality)
                              ->set("strip", true)
                              ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON));
        std::string out(static_cast<const char*>(buf), len);
        g_free(buf);
        return out;
    });
}

}  // namespace velmora::image
