/*
 * Feeds small hand-built PNGs to _compose_input and decodes the results with libvips to look at
 * pixels and band counts. Without a mask the output has three bands, with transparency blended
 * over white; with a mask it has four, and the alpha is 255 minus the mask level. The last test
 * passes such a result to _extract_mask and expects the mask level back, so the two functions have
 * to agree on that inversion.
 */
#include "image/compose_input.hpp"

#include "image/pixels.hpp"
#include "image/png_builder.hpp"

#include <gtest/gtest.h>

namespace velmora::image {
namespace {

using testing::decode_png;
using testing::png;
using testing::PngSpec;

// px holds the bytes of one pixel and needs as many as color_type has channels, because png()
// sizes its row above from that count.
std::string solid(std::uint32_t w, std::uint32_t h, int color_type, std::string px) {
    PngSpec s;
    s.width = w;
    s.height = h;
    s.color_type = color_type;
    s.pixel = [px](std::uint32_t, std::uint32_t) { return px; };
    return png(s);
}

std::string grey(std::uint32_t w, std::uint32_t h, unsigned char v) {
    return solid(w, h, 0, std::string(1, char(v)));
}

TEST(ComposeInput, FullyTransparentCanvasBecomesWhiteRgb) {
    // The explicit length 4 keeps the zero alpha byte; a plain literal would end before it and
    // give a three-byte pixel.
    const auto out = decode_png(_compose_input(solid(3, 2, 6, std::string("\x10\x20\x30\x00", 4)), std::nullopt));
    EXPECT_EQ(out.bands, 3);
    EXPECT_EQ(out.at(1, 1), (std::vector<int>{255, 255, 255}));
}

TEST(ComposeInput, HalfTransparentColourBlendsWithWhite) {
    const auto out = decode_png(_compose_input(solid(2, 2, 6, std::string("\x00\x00\x00\x80", 4)), std::nullopt));
    // Alpha 0x80 is 128, so black over white leaves (255 - 128) × 255 / 255 = 127.
    EXPECT_EQ(out.at(0, 0), (std::vector<int>{127, 127, 127}));
}

TEST(ComposeInput, PaletteTransparencyIsFlattenedOverWhite) {
    PngSpec s;
    s.width = s.height = 2;
    s.color_type = 3;
    s.palette = std::string("\xff\x00\x00\x00\x00\xff", 6);
    s.trns = std::string("\x00", 1);  // entry 0 fully transparent
    // The column number is the palette index. Column 1 uses entry 1, which tRNS does not cover and
    // which therefore stays opaque blue.
    s.pixel = [](std::uint32_t x, std::uint32_t) { return std::string(1, char(x)); };
    const auto out = decode_png(_compose_input(png(s), std::nullopt));
    EXPECT_EQ(out.bands, 3);
    EXPECT_EQ(out.at(0, 0), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(out.at(1, 0), (std::vector<int>{0, 0, 255}));
}

TEST(ComposeInput, GreyBecomesRgbWithTheSameLevel) {
    const auto out = decode_png(_compose_input(grey(2, 2, 77), std::nullopt));
    EXPECT_EQ(out.bands, 3);
    EXPECT_EQ(out.at(1, 0), (std::vector<int>{77, 77, 77}));
}

struct MaskCase {
    std::string_view name;
    unsigned char mask;
    int alpha;
};
class MaskLevel : public ::testing::TestWithParam<MaskCase> {};
TEST_P(MaskLevel, AlphaIsTheInvertedMask) {
    const auto out = decode_png(_compose_input(solid(4, 4, 2, "\x10\x20\x30"), grey(4, 4, GetParam().mask)));
    ASSERT_EQ(out.bands, 4);
    EXPECT_EQ(out.at(2, 3), (std::vector<int>{16, 32, 48, GetParam().alpha}));
}
INSTANTIATE_TEST_SUITE_P(ComposeInput, MaskLevel,
                         ::testing::Values(MaskCase{"repaint", 255, 0}, MaskCase{"keep", 0, 255},
                                           MaskCase{"half", 128, 127}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ComposeInput, MasksOfOtherSizesAreStretched) {
    // 4 by 4 grows on both axes, while 16 by 2 shrinks in width and grows in height. The far
    // corner would show a mask that was not stretched over the whole picture.
    for (const auto& [w, h] : {std::pair{4u, 4u}, std::pair{16u, 2u}}) {
        const auto out = decode_png(_compose_input(solid(8, 8, 2, "\x10\x20\x30"), grey(w, h, 255)));
        EXPECT_EQ(out.width, 8);
        EXPECT_EQ(out.height, 8);
        EXPECT_EQ(out.at(7, 7)[3], 0);
    }
}

TEST(ComposeInput, EmptyMaskIsNoMask) {
    const std::string picture = solid(2, 2, 2, "\x01\x02\x03");
    EXPECT_EQ(_compose_input(picture, std::string()), _compose_input(picture, std::nullopt));
}

TEST(ComposeInput, UndecodableBytesFail) {
    EXPECT_ANY_THROW(_compose_input("not a picture", std::nullopt));
}

TEST(ExtractMask, ReadsBackWhatComposeWrote) {
    // Mask level 200 is stored as alpha 55 and has to come back as 255 - 55 = 200.
    const std::string composed = _compose_input(solid(4, 4, 2, "\x10\x20\x30"), grey(4, 4, 200));
    const auto mask = _extract_mask(composed);
    ASSERT_TRUE(mask);
    const auto out = decode_png(*mask);
    EXPECT_EQ(out.bands, 1);
    EXPECT_EQ(out.at(1, 1), (std::vector<int>{200}));
    // An alpha band that is opaque throughout counts as no mask, just like a picture without
    // alpha.
    EXPECT_FALSE(_extract_mask(solid(2, 2, 6, std::string("\x01\x02\x03\xff", 4))));
    EXPECT_FALSE(_extract_mask(solid(2, 2, 2, "\x01\x02\x03")));
}

}  // namespace
}  // namespace velmora::image
