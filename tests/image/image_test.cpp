/*
 * Runs decoding, size arithmetic, pixel operations and PNG writing on pictures made in memory,
 * either byte by byte with the PNG builder or through libvips. The usual path is to encode a
 * picture, hand the bytes to Image::decode, apply one operation and read the samples back through
 * impl().pixels. Tests that build a libvips picture themselves call detail::ensure_vips() first.
 * Lossless paths are compared sample by sample, while lossy formats and resampling are checked by
 * size, colour type or thresholds.
 */
#include "image/image_ops.hpp"
#include "image/image_vips.hpp"
#include "image/vips_encoded.hpp"

#include "image/png_builder.hpp"

#include <gtest/gtest.h>

namespace velmora::image {
namespace {

namespace t = testing;
using vips::VImage;

using testing::vips_encoded;

// The number of values in colour sets the number of bands, so four values make a picture with
// alpha. Adding the vector to black gives floating-point samples, hence the cast back to 8 bits;
// the final copy only sets the colour space tag and leaves the samples alone.
VImage solid(int w, int h, std::vector<double> colour) {
    return (VImage::black(w, h, VImage::option()->set("bands", static_cast<int>(colour.size()))) + colour)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Returns one double per band, which is why expected values are written as vectors of double.
std::vector<double> pixel(const Image& img, int x, int y) {
    return img.impl().pixels.getpoint(x, y);
}

struct FitCase {
    std::string name;
    int w, h, tw, th;
};
class FitWithin : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitWithin, ShrinksLikeAThumbnail) {
    const auto& c = GetParam();
    EXPECT_EQ(fit_within(c.w, c.h, 384), (ImageSize{c.tw, c.th}));
}

// The longer side is brought down to 384 and the other follows the ratio: 500 by 300 gives 300 ×
// 384 / 500 = 230.4, so 230. A picture already inside the bound keeps its size, and a sliver keeps
// at least one pixel: 3 × 384 / 1000 = 1.15 gives 1.
INSTANTIATE_TEST_SUITE_P(
    Image, FitWithin,
    ::testing::Values(FitCase{"landscape", 2000, 1000, 384, 192}, FitCase{"fits", 300, 200, 300, 200},
                      FitCase{"sliver", 1000, 3, 384, 1}, FitCase{"tall_sliver", 3, 1000, 1, 384},
                      FitCase{"exact_bound", 384, 384, 384, 384}, FitCase{"square", 385, 385, 384, 384},
                      FitCase{"closest_ratio", 500, 300, 384, 230}, FitCase{"one_over", 385, 384, 384, 383}),
    [](const auto& info) { return info.param.name; });

TEST(ImageDecode, RefusesWhatIsNoPictureItReads) {
    EXPECT_THROW(Image::decode("just some text"), ImageError);
    EXPECT_THROW(Image::decode(""), ImageError);
    // SVG would reach a renderer that is not meant for bytes from outside.
    EXPECT_THROW(Image::decode(R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"></svg>)"),
                 ImageError);
    const std::string good = t::png({});
    // IEND takes the last 12 bytes, so cutting 20 also removes the IDAT's CRC and the last 4 bytes
    // of its data.
    EXPECT_THROW(Image::decode(good.substr(0, good.size() - 20)), ImageError);
    EXPECT_THROW(Image::decode(good.substr(0, good.size() / 2)), ImageError);
    std::string bad_crc = good;
    // Stepping back over the 12 bytes of IEND lands on the last CRC byte; flipping one bit there
    // leaves the pixel data itself intact.
    bad_crc[good.size() - 13] ^= 1;  // the IDAT's CRC
    EXPECT_THROW(Image::decode(bad_crc), ImageError);
}

TEST(ImageDecode, RefusesAHugeClaimedSizeBeforeAllocating) {
    std::string ihdr;
    t::put32(ihdr, 60000);
    t::put32(ihdr, 60000);
    // Bit depth 8 and colour type 2, then zero for compression, filter and interlace. At three
    // bytes a pixel this header claims 10.8 GB, though the file itself is tiny.
    ihdr += std::string("\x08\x02\0\0\0", 5);
    const std::string bomb = std::string(PNG_SIGNATURE) + t::chunk("IHDR", ihdr) +
                             t::chunk("IDAT", t::zlib_compress(std::string(1000, '\0'))) +
                             t::chunk("IEND", "");
    // The message is checked as well as the type, because the pixel data is far too short for the
    // claimed size and could raise an ImageError for that reason instead.
    try {
        Image::decode(bomb);
        FAIL() << "decoded";
    } catch (const ImageError& e) {
        EXPECT_NE(std::string(e.what()).find("exceeds limit"), std::string::npos) << e.what();
    }
}

TEST(ImageDecode, AppliesTheExifOrientation) {
    detail::ensure_vips();
    VImage photo = solid(40, 20, {10, 200, 30}).copy();
    photo.set("orientation", 6);  // turn 90° clockwise to view
    const Image img = Image::decode(vips_encoded(photo, ".jpg"));
    // The quarter turn swaps the sides, so 40 by 20 comes out as 20 by 40.
    EXPECT_EQ(img.width(), 20);
    EXPECT_EQ(img.height(), 40);
    EXPECT_EQ(img.mode(), ColorMode::rgb);
    EXPECT_FALSE(img.impl().png_source);
}

TEST(ImageDecode, TakesTheFirstFrameOfAnAnimation) {
    detail::ensure_vips();
    // Joining makes one picture 8 wide and 16 high; the page-height set below tells the GIF writer
    // to cut it into two frames of 8 rows.
    VImage frames = solid(8, 8, {255, 0, 0}).join(solid(8, 8, {0, 0, 255}), VIPS_DIRECTION_VERTICAL).copy();
    frames.set("page-height", 8);
    const Image img = Image::decode(vips_encoded(frames, ".gif"));
    EXPECT_EQ(img.width(), 8);
    EXPECT_EQ(img.height(), 8);
    const auto p = pixel(img, 4, 4);
    // High red with low blue means the first frame was read, as the second is pure blue.
    // Thresholds leave room for the GIF's colour table.
    EXPECT_GT(p[0], 200);
    EXPECT_LT(p[2], 50);
}

TEST(ImageDecode, KnowsThePngColourModeAndText) {
    t::PngSpec spec;
    spec.color_type = 3;
    spec.palette = std::string("\0\0\0\xff\xff\xff", 6);
    // One tRNS byte makes palette entry 0 transparent, and that alone has to make has_alpha() true
    // for a palette picture.
    spec.trns = std::string("\0", 1);
    spec.pixel = [](std::uint32_t x, std::uint32_t) { return std::string(1, static_cast<char>(x % 2)); };
    spec.after_idat = {t::chunk("tEXt", t::text_data("k", "one")),
                       t::chunk("tEXt", t::text_data("k", "two"))};
    const Image img = Image::decode(t::png(spec));
    EXPECT_EQ(img.mode(), ColorMode::palette);
    EXPECT_TRUE(img.has_alpha());
    // Two chunks share the keyword, and the later one in the file wins.
    EXPECT_EQ(img.text("k"), "two");
    EXPECT_FALSE(img.text("none"));
    ASSERT_TRUE(img.impl().png_source);
}

std::string samples(const Image& img) {
    std::size_t len = 0;
    // libvips allocates this buffer and the caller has to release it with g_free, so the bytes are
    // copied into the string first.
    void* data = img.impl().pixels.write_to_memory(&len);
    std::string out(static_cast<const char*>(data), len);
    g_free(data);
    return out;
}

// A PNG of that kind with a text chunk "k"; 16 bits a sample go to libvips.
std::string png_with_text(int color_type, int bit_depth) {
    // No pixel callback is set, so the builder's default pattern fills the samples, two bytes each
    // at depth 16.
    t::PngSpec spec;
    spec.color_type = color_type;
    spec.bit_depth = bit_depth;
    spec.after_idat = {t::chunk("tEXt", t::text_data("k", "one"))};
    return t::png(spec);
}

// file is a function rather than ready bytes because parameters are made before the test body
// runs, and the JPEG case needs ensure_vips() to have been called.
struct ViewCase {
    std::string name;
    std::function<std::string()> file;
    bool orient;
};
class DecodeView : public ::testing::TestWithParam<ViewCase> {};

TEST_P(DecodeView, GivesWhatTheOwningDecodeGivesWithoutTheSource) {
    detail::ensure_vips();
    // Kept in a named local so that the bytes stay alive for as long as the viewed image is read.
    const std::string bytes = GetParam().file();
    const Image owned = Image::decode(bytes, GetParam().orient);
    const Image viewed = Image::decode_view(bytes, GetParam().orient);
    EXPECT_EQ(viewed.width(), owned.width());
    EXPECT_EQ(viewed.height(), owned.height());
    EXPECT_EQ(viewed.mode(), owned.mode());
    EXPECT_EQ(viewed.has_alpha(), owned.has_alpha());
    EXPECT_EQ(viewed.texts().size(), owned.texts().size());
    EXPECT_EQ(viewed.text("k"), owned.text("k"));
    EXPECT_EQ(samples(viewed), samples(owned));
    // The view has no png_source even when the input is a PNG; this is the one difference from
    // decode() that the test expects.
    EXPECT_FALSE(viewed.impl().png_source);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DecodeView,
    ::testing::Values(
        ViewCase{"png_with_text", [] { return png_with_text(6, 8); }, true},
        ViewCase{"png_16_bit", [] { return png_with_text(2, 16); }, false},
        ViewCase{"jpeg_turned",
                 [] {
                     VImage photo = solid(40, 20, {10, 200, 30}).copy();
                     photo.set("orientation", 6);
                     return vips_encoded(photo, ".jpg");
                 },
                 true}),
    [](const auto& info) { return info.param.name; });

TEST(ImageOps, GreyUsesTheLumaWeightsRounded) {
    detail::ensure_vips();
    const Image img = Image::decode(vips_encoded(solid(2, 2, {200, 100, 50}), ".png"));
    const Image grey = to_grey8(img);
    // The weights add up to 65536, so equal channels keep their level, and 32768 is the half that
    // rounds the shift. Here the sum is 8172318, which gives 124.
    const int expected = (200 * 19595 + 100 * 38470 + 50 * 7471 + 32768) >> 16;
    EXPECT_EQ(pixel(grey, 0, 0), (std::vector<double>{static_cast<double>(expected)}));
    EXPECT_EQ(grey.mode(), ColorMode::grey);
}

TEST(ImageOps, ResizingWithAlphaLendsNoColourFromTransparentPixels) {
    detail::ensure_vips();
    // Opaque white on the left, fully transparent red on the right.
    const VImage left = solid(8, 8, {255, 255, 255, 255});
    const VImage right = solid(8, 8, {255, 0, 0, 0});
    const Image img = Image::decode(vips_encoded(left.join(right, VIPS_DIRECTION_HORIZONTAL), ".png"));
    // Each half of the picture shrinks to about one pixel, and the Lanczos kernel reaches across
    // the border, so the right pixel may pick up a little of the opaque white.
    const Image small = resized(img, 2, 1, Resample::lanczos);
    ASSERT_EQ(small.width(), 2);
    ASSERT_EQ(small.height(), 1);
    const auto edge = pixel(small, 1, 0);
    ASSERT_EQ(edge.size(), 4u);
    EXPECT_LT(edge[3], 128);  // mostly transparent
    // At alpha 0 the colour is not visible and may be anything, so it is checked only when some
    // opacity is left.
    if (edge[3] > 0) {
        EXPECT_GT(edge[1], 240);  // white, not pink
        EXPECT_GT(edge[2], 240);
    }
    // Pixel 1 of 4 covers columns 4 to 7, right beside the border at column 8. Mixing colours
    // without weighting them by alpha would let the hidden red pull green down.
    const auto inside = pixel(resized(img, 4, 1, Resample::bilinear), 1, 0);
    EXPECT_GT(inside[1], 240);
}

TEST(ImageOps, WhiteWithAlphaCarriesTheMask) {
    detail::ensure_vips();
    const Image mask = to_grey8(Image::decode(vips_encoded(solid(1, 1, {100, 100, 100}), ".png")));
    const auto white = pixel(white_with_alpha(mask), 0, 0);
    // The mask level becomes the alpha as it is, 100 staying 100, unlike with_inverse_alpha, which
    // inverts it.
    EXPECT_EQ(white, (std::vector<double>{255, 255, 255, 100}));
}

TEST(ImageOps, PngEncodingKeepsGreyAndAlpha) {
    detail::ensure_vips();
    // The black-and-white tag makes the JPEG a true one-channel file; solid() on its own would tag
    // the single band as sRGB.
    const Image grey_jpeg = Image::decode(vips_encoded(
        solid(4, 4, {90}).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W)), ".jpg"));
    EXPECT_EQ(read_png_header(encode_png(grey_jpeg, 6))->color_type, 0);
    const Image webp = Image::decode(vips_encoded(solid(4, 4, {1, 2, 3, 128}), ".webp"));
    EXPECT_EQ(read_png_header(encode_png(webp, 6))->color_type, 6);
}

// A picture with a different value in every sample, in the given mode.
VImage ramp(int bands, VipsInterpretation mode) {
    // xyz gives a picture whose two bands are the x and y coordinates. The largest values are 160
    // + 14 + 3 = 177 in the first band and 52 + 120 + 60 = 232 in the fourth, so the cast to 8
    // bits clips nothing.
    const VImage xy = VImage::xyz(5, 3);
    VImage out = (xy[0] * 40 + xy[1] * 7 + 3);
    for (int b = 1; b < bands; ++b) out = out.bandjoin(xy[0] * 13 + xy[1] * 60 + 20 * b);
    return out.cast(VIPS_FORMAT_UCHAR).copy(VImage::option()->set("interpretation", mode));
}

struct UnfilteredCase {
    std::string name;
    int bands;
    VipsInterpretation mode;
    int color_type;
};
class UnfilteredPng : public ::testing::TestWithParam<UnfilteredCase> {};

TEST_P(UnfilteredPng, KeepsEverySampleAndTheColourMode) {
    detail::ensure_vips();
    const auto& c = GetParam();
    const Image source = Image::decode(vips_encoded(ramp(c.bands, c.mode), ".png"));
    const std::string written = encode_png_unfiltered(source, 1);
    EXPECT_EQ(read_png_header(written)->color_type, c.color_type);
    const Image back = Image::decode(written);
    // An assertion, since comparing pixels makes no sense once the band counts differ.
    ASSERT_EQ(back.impl().pixels.bands(), c.bands);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(pixel(back, x, y), pixel(source, x, y)) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(
    Image, UnfilteredPng,
    ::testing::Values(UnfilteredCase{"grey", 1, VIPS_INTERPRETATION_B_W, 0},
                      UnfilteredCase{"grey_alpha", 2, VIPS_INTERPRETATION_B_W, 4},
                      UnfilteredCase{"rgb", 3, VIPS_INTERPRETATION_sRGB, 2},
                      UnfilteredCase{"rgba", 4, VIPS_INTERPRETATION_sRGB, 6}),
    [](const auto& info) { return info.param.name; });

TEST(ImageOps, FlatteningBlendsEverySampleOverWhite) {
    detail::ensure_vips();
    // Blends over white and divides by 255 with rounding, using only integers. For colour 3 and
    // alpha 60, t is 180 + 49725 + 128 = 50033, and (50033 + 195) >> 8 is 196; the exact quotient
    // is 195.7.
    const auto blend = [](double c, double a) {
        const int t = int(c) * int(a) + (255 - int(a)) * 255 + 128;
        return double((t + (t >> 8)) >> 8);
    };
    const Image rgba = Image::decode(vips_encoded(ramp(4, VIPS_INTERPRETATION_sRGB), ".png"));
    const Image grey_alpha = Image::decode(vips_encoded(ramp(2, VIPS_INTERPRETATION_B_W), ".png"));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            const auto c = pixel(rgba, x, y);
            EXPECT_EQ(pixel(flattened_on_white(rgba), x, y),
                      (std::vector<double>{blend(c[0], c[3]), blend(c[1], c[3]), blend(c[2], c[3])}));
            // Band 0 is the level and band 1 the alpha; the flattened result repeats the blended
            // level in three bands.
            const auto g = pixel(grey_alpha, x, y);
            const double level = blend(g[0], g[1]);
            EXPECT_EQ(pixel(flattened_on_white(grey_alpha), x, y), (std::vector<double>{level, level, level}));
        }
}

// A picture of `bands` 8-bit samples whose every byte differs from its
// neighbours, so a shifted or dropped byte shows.
Image patterned(int w, int h, int bands) {
    std::string bytes(std::size_t(w) * h * bands, '\0');
    // The remainder keeps each value within a byte: index 9 gives 279 + 1 = 280, which becomes 29.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 31 + i / 7) % 251);
    // The copying variant is needed because bytes is destroyed when this function returns, while
    // the image lives on.
    VipsImage* raw = vips_image_new_from_memory_copy(bytes.data(), bytes.size(), w, h, bands, VIPS_FORMAT_UCHAR);
    raw->Type = bands <= 2 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
    // VImage takes over the reference to raw, so nothing is unreferenced here. Four-band pictures
    // also get ColorMode::rgb, and the RGBA case below still expects colour type 6.
    return detail::make_image(VImage(raw), bands <= 2 ? ColorMode::grey : ColorMode::rgb);
}

struct StoredCase {
    std::string name;
    int w, h, bands, colour_type;
};
class StoredPng : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredPng, DecodesToTheSamePixels) {
    detail::ensure_vips();
    const auto& c = GetParam();
    const Image img = patterned(c.w, c.h, c.bands);
    const std::string png = encode_png(img, 0);
    const auto header = read_png_header(png);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->color_type, c.colour_type);
    EXPECT_EQ(header->width, std::uint32_t(c.w));
    const Image back = Image::decode(png);
    EXPECT_EQ(back.width(), c.w);
    EXPECT_EQ(back.height(), c.h);
    EXPECT_EQ(samples(back), samples(img));
}

// A stored deflate block holds at most 65535 bytes. The RGBA case has (1 + 300 × 4) × 100 = 120100
// bytes with the filter bytes, so its data has to be split across blocks.
INSTANTIATE_TEST_SUITE_P(
    Layouts, StoredPng,
    ::testing::Values(StoredCase{"grey", 7, 5, 1, 0}, StoredCase{"grey_alpha", 9, 4, 2, 4},
                      StoredCase{"rgb", 5, 3, 3, 2}, StoredCase{"rgba_several_blocks", 300, 100, 4, 6},
                      // 1 + 32767 × 2 bytes: one row fills a stored block exactly.
                      StoredCase{"one_full_block", 32767, 1, 2, 4}, StoredCase{"one_pixel", 1, 1, 3, 2}),
    [](const auto& info) { return info.param.name; });

TEST(ImageOps, InverseAlphaKeepsTheColoursAndInvertsTheMask) {
    detail::ensure_vips();
    const Image rgb = from_raw8(std::string("\x01\x02\x03\xfa\xfb\xfc", 6), 2, 1, 3);
    const Image mask = from_raw8(std::string("\x00\xc8", 2), 2, 1, 1);
    const Image rgba = with_inverse_alpha(rgb, mask);
    EXPECT_EQ(rgba.mode(), ColorMode::rgba);
    // Mask 0 becomes alpha 0xff, and mask 0xc8, which is 200, becomes 55 or 0x37. The colour bytes
    // pass through unchanged.
    EXPECT_EQ(samples(rgba), std::string("\x01\x02\x03\xff\xfa\xfb\xfc\x37", 8));
    // A mask of another size is refused here, whereas _compose_input stretches it.
    EXPECT_THROW(with_inverse_alpha(rgb, from_raw8(std::string(3, '\0'), 3, 1, 1)), ImageError);
}

}  // namespace
}  // namespace velmora::image
