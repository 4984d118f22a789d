// The PNG writer: banded, filtered and deflated side by side, then read back
// by libvips' own loader and by zlib as one stream; and the conversion to
// 8-bit sRGB by a picture's ICC profile.
#include "core/parallel.hpp"
#include "image/image_ops.hpp"
#include "image/image_vips.hpp"
#include "image/vips_encoded.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <thread>

namespace velmora::image {
namespace {

using vips::VImage;

using testing::vips_encoded;

// Samples that change from pixel to pixel like a photo's, smooth with noise,
// so that every filter and match of deflate has work.
Image photo_like(int w, int h, int bands, int depth) {
    const int bytes = depth / 8;
    std::string data(std::size_t(w) * h * bands * bytes, '\0');
    std::uint32_t noise = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int b = 0; b < bands; ++b) {
                noise = noise * 1103515245u + 12345u;
                const unsigned v = unsigned(x * 3 + y * 2 + b * 50) % 256 * 256 + (noise >> 16) % 4096;
                const std::size_t at = ((std::size_t(y) * w + x) * bands + b) * bytes;
                if (depth == 8) {
                    data[at] = char(v >> 8);
                } else {
                    const std::uint16_t s = std::uint16_t(v);
                    std::memcpy(&data[at], &s, 2);
                }
            }
    VipsImage* raw = vips_image_new_from_memory_copy(data.data(), data.size(), w, h, bands,
                                                     depth == 8 ? VIPS_FORMAT_UCHAR : VIPS_FORMAT_USHORT);
    raw->Type = bands <= 2 ? (depth == 8 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_GREY16)
                           : (depth == 8 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_RGB16);
    return detail::make_image(VImage(raw), bands <= 2 ? ColorMode::grey : ColorMode::rgb);
}

std::string samples_of(const VImage& x) {
    const VImage m = x.copy_memory();
    return std::string(static_cast<const char*>(m.data()), VIPS_IMAGE_SIZEOF_IMAGE(m.get_image()));
}

// The IDAT chunks' data inflated as one zlib stream, which must end exactly
// where the data do; and how many IDAT chunks there were.
std::pair<std::string, int> inflated(const std::string& png) {
    std::string stream;
    int idats = 0;
    const auto walk = walk_png_chunks(png);
    for (const PngChunk& c : walk->chunks)
        if (c.type == "IDAT") stream += c.data, ++idats;
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    std::string out(64u << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << "one complete stream";
    EXPECT_EQ(z.avail_in, 0u) << "nothing after the stream's end";
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return {out, idats};
}

struct WriteCase {
    std::string name;
    int w, h, bands, depth, level;
    bool filtered;
    int min_idats;  // the zlib stream comes in at least this many chunks
};
class PngWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(PngWrite, GivesBackEverySample) {
    detail::ensure_vips();
    const auto& c = GetParam();
    const Image img = photo_like(c.w, c.h, c.bands, c.depth);
    const std::string png = c.filtered ? encode_png(img, c.level) : encode_png_unfiltered(img, c.level);
    const auto header = read_png_header(png);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->bit_depth, c.depth);
    constexpr int COLOUR_TYPES[] = {0, 0, 4, 2, 6};  // by bands
    EXPECT_EQ(header->color_type, COLOUR_TYPES[c.bands]);
    const auto [raw, idats] = inflated(png);
    EXPECT_EQ(raw.size(), std::size_t(c.h) * (1 + std::size_t(c.w) * c.bands * c.depth / 8));
    EXPECT_GE(idats, c.min_idats);
    // libvips' own loader, not this layer's decoder, reads it back.
    const VImage back = VImage::new_from_buffer(png.data(), png.size(), "");
    ASSERT_EQ(back.bands(), c.bands);
    EXPECT_EQ(samples_of(back), samples_of(img.impl().pixels));
}

INSTANTIATE_TEST_SUITE_P(Image, PngWrite,
                         ::testing::Values(WriteCase{"rgb_many_bands", 700, 900, 3, 8, 1, true, 4},
                                           WriteCase{"rgba_level9", 300, 700, 4, 8, 9, true, 2},
                                           WriteCase{"grey", 333, 17, 1, 8, 1, true, 1},
                                           WriteCase{"grey_alpha_unfiltered", 120, 90, 2, 8, 3, false, 1},
                                           WriteCase{"grey16", 400, 800, 1, 16, 1, true, 2},
                                           WriteCase{"rgba16_unfiltered", 300, 300, 4, 16, 1, false, 2},
                                           WriteCase{"rgb16_stored", 50, 40, 3, 16, 0, true, 1},
                                           WriteCase{"one_column", 1, 5000, 3, 8, 1, true, 1},
                                           WriteCase{"one_pixel", 1, 1, 4, 8, 6, true, 1}),
                         [](const auto& info) { return info.param.name; });

// On a pool's thread the bands are deflated by other threads too, and the
// file is the same as one thread writes.
TEST(PngWriteOnThePool, IsTheSameFileAsOneThreadWrites) {
    detail::ensure_vips();
    const Image img = photo_like(1024, 1024, 3, 8);
    const std::string alone = encode_png(img, 1);
    std::vector<std::thread> helpers;
    std::mutex lock;
    const PostHelper post = [&](std::function<void()> piece) {
        std::lock_guard hold(lock);
        helpers.emplace_back(std::move(piece));
    };
    const PostHelper* before = set_thread_helpers(&post);
    const std::string shared = encode_png(img, 1);
    set_thread_helpers(before);
    for (auto& t : helpers) t.join();
    EXPECT_FALSE(helpers.empty());
    EXPECT_EQ(shared, alone);
}

VImage solid(int w, int h, std::vector<double> colour) {
    return (VImage::black(w, h, VImage::option()->set("bands", int(colour.size()))) + colour)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

std::vector<double> first_pixel(const Image& img) {
    return img.impl().pixels.getpoint(0, 0);
}

// The largest difference of two pixels' samples.
double off(const std::vector<double>& a, const std::vector<double>& b) {
    double most = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

const std::vector<double> ORANGE{200, 90, 40};

struct ProfileCase {
    std::string name;
    std::function<std::string()> file;
    double tolerance;  // of two profile conversions in 8 bits, and JPEG's loss
};
class ByProfile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ByProfile, ComesOutAsTheSrgbColour) {
    detail::ensure_vips();
    const Image img = Image::decode(GetParam().file());
    const Image rgb = to_rgb8(img, false);
    EXPECT_EQ(rgb.impl().pixels.bands(), 3);
    const auto got = first_pixel(rgb);
    EXPECT_LE(off(got, ORANGE), GetParam().tolerance) << got[0] << " " << got[1] << " " << got[2];
}

INSTANTIATE_TEST_SUITE_P(
    Image, ByProfile,
    ::testing::Values(
        // Display P3 values of the colour with the profile: the file's own
        // numbers are far from sRGB's (checked below).
        ProfileCase{"png_with_p3_profile",
                    [] {
                        return vips_encoded(
                            solid(8, 8, ORANGE).icc_export(VImage::option()->set("output_profile", "p3")),
                            ".png");
                    },
                    8},
        ProfileCase{"cmyk_jpeg_with_profile",
                    [] {
                        return vips_encoded(
                            solid(8, 8, ORANGE).icc_export(VImage::option()->set("output_profile", "cmyk")),
                            ".jpg", VImage::option()->set("Q", 100));
                    },
                    8},
        ProfileCase{"cmyk_jpeg_without_profile",
                    [] {
                        return vips_encoded(
                            solid(8, 8, ORANGE).icc_export(VImage::option()->set("output_profile", "cmyk")),
                            ".jpg", VImage::option()->set("Q", 100)->set("strip", true));
                    },
                    8}),
    [](const auto& info) { return info.param.name; });

TEST(ByProfile, TheTestsProfilesChangeTheNumbers) {
    detail::ensure_vips();
    const VImage p3 = solid(1, 1, ORANGE).icc_export(VImage::option()->set("output_profile", "p3"));
    EXPECT_GT(off(p3.getpoint(0, 0), ORANGE), 15);
}

TEST(ImageOps, SixteenBitsAreScaledNotClipped) {
    detail::ensure_vips();
    const VImage grey16 = (VImage::black(4, 4) + 126 * 257)
                              .cast(VIPS_FORMAT_USHORT)
                              .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_GREY16));
    const Image img = Image::decode(vips_encoded(grey16, ".png"));
    EXPECT_EQ(first_pixel(to_rgb8(img, false)), (std::vector<double>{126, 126, 126}));
    EXPECT_EQ(first_pixel(to_rgb8(img, true)), (std::vector<double>{126, 126, 126, 255}));
}

}  // namespace
}  // namespace velmora::image
