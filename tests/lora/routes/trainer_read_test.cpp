// An export read by a script that applies sd-scripts' and ai-toolkit's
// rules for folder names, caption files and picture loading: every picture
// of every common kind and every caption come out as the dataset holds
// them (8-bit sRGB, captions on one line behind the trigger word, no
// caption file without a caption).
#include "lora/routes/lora_routes_fixture.hpp"

#include "image/image_vips.hpp"
#include "image/vips_encoded.hpp"

#include <cstdlib>

namespace velmora::lora {
namespace {

using namespace testing;
using vips::VImage;

using image::testing::vips_encoded;

// Band 0 of xyz holds the column and band 1 the row. The first output band rises from left to
// right, from 0 to 23 * 10 = 230, and the others from top to bottom, each starting 40 higher than
// the one before. With differing bands, swapped channels or a flipped picture change the samples.
// A scale of 257 stretches 8-bit values to 16 bits, as 255 * 257 = 65535.
VImage gradient(int bands, double scale) {
    const VImage xy = VImage::xyz(24, 16);
    VImage out = xy[0] * 10 * scale;
    for (int b = 1; b < bands; ++b) out = out.bandjoin((xy[1] * 15 + b * 40) * scale);
    return out;
}

// The pictures of the set, one of each kind that changes on the way in.
std::vector<Part> pictures() {
    // libvips has to be started before the first operation on a picture.
    image::detail::ensure_vips();
    // cast changes the sample format, while copy only sets the tag that says what the samples
    // mean. The profile export and the savers go by that tag.
    const auto as = [](VImage x, VipsBandFormat f, VipsInterpretation i) {
        return x.cast(f).copy(VImage::option()->set("interpretation", i));
    };
    // The order matters: the test pairs captions with these pictures by position and takes the
    // first one as the 16-bit grey ramp.
    return {
        {"files", "grey16.png",
         vips_encoded(as(gradient(1, 257), VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_GREY16), ".png")},
        {"files", "rgba.png",
         vips_encoded(as(gradient(4, 1), VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB), ".png")},
        {"files", "cmyk.jpg",
         vips_encoded(as(gradient(3, 1), VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB)
                     .icc_export(VImage::option()->set("output_profile", "cmyk")),
                 ".jpg")},
        {"files", "p3.png",
         vips_encoded(as(gradient(3, 1), VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB)
                     .icc_export(VImage::option()->set("output_profile", "p3")),
                 ".png")},
        {"files", "grey.jpg",
         vips_encoded(as(gradient(1, 1), VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W), ".jpg")},
        {"files", "rgb16.png",
         vips_encoded(as(gradient(3, 257), VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16), ".png")},
    };
}

struct ReadCase {
    std::string_view name;
    std::string query;
    std::string layout;
};
class TrainerRead : public LoraRoutesTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(TrainerRead, EveryPictureAndCaptionComeOutAsTheDatasetHoldsThem) {
    const auto ids = upload(pictures());
    ASSERT_EQ(ids.size(), 6u);
    // One caption for each picture, by position. Empty ones are sent as well and must count as
    // having no caption.
    const std::vector<std::string> captions{"a woman\nin a red coat", "", "ohwx, a woman",
                                            "Портрет,\r\nулыбка",     "", "a woman, smiling"};
    JsonObject given;
    for (std::size_t i = 0; i < ids.size(); ++i) given[ids[i]] = captions[i];
    ASSERT_EQ(
        json("PATCH", "/api/lora",
             JsonObject{
                 {"name", "Ведьма"}, {"trigger", "ohwx"}, {"class_word", "ведьма 女性"}, {"captions", given}})
            .status,
        200);
    const Reply r = call("GET", "/api/lora/export" + GetParam().query);
    ASSERT_EQ(r.status, 200) << r.body;

    const bool kohya = GetParam().layout == "kohya";
    const std::string folder = kohya ? "5_ohwx ведьма 女性/" : "";
    // What the export must hold for the captions above. Line breaks become a comma and a space,
    // without doubling the comma in "Портрет,\r\nулыбка", and the trigger is added only where it
    // is missing.
    const std::vector<std::string> held{"ohwx, a woman, in a red coat", "", "ohwx, a woman",
                                        "ohwx, Портрет, улыбка",        "", "ohwx, a woman, smiling"};
    JsonArray names;
    JsonArray expected;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        char stem[8];
        // Numbers start at 1 and are padded to four digits, so the first picture is 0001.
        std::snprintf(stem, sizeof stem, "%04zu", i + 1);
        names.emplace_back(folder + stem + ".png");
        if (!held[i].empty()) names.emplace_back(folder + stem + ".txt");
        // The picture as the dataset holds it: 8-bit RGB or RGBA, read by
        // libvips; a trainer sees its colour samples.
        const std::string file = read_file(*store.file(ids[i]));
        // The JPEG uploads must be PNG by now too, which is why every expected name above ends in
        // .png.
        const auto header = image::read_png_header(file);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->bit_depth, 8) << i;
        EXPECT_TRUE(header->color_type == image::PNG_RGB || header->color_type == image::PNG_RGBA) << i;
        VImage px = VImage::new_from_buffer(file.data(), file.size(), "");
        // The alpha band is dropped because only the colour samples are compared.
        if (px.bands() == 4) px = px.extract_band(0, VImage::option()->set("n", 3));
        // The pixels are rendered into one block of memory so they can be copied out whole; a 24
        // by 16 RGB picture takes 24 * 16 * 3 = 1152 bytes.
        const VImage m = px.copy_memory();
        const std::string rgb(static_cast<const char*>(m.data()), VIPS_IMAGE_SIZEOF_IMAGE(m.get_image()));
        const std::filesystem::path raw = dir.path() / (std::string(stem) + ".rgb");
        velmora::testing::write_file(raw, rgb);
        // The two trainers differ on a picture without a caption: the first is expected to fall
        // back to the trigger and class word, the second to an empty text.
        expected.emplace_back(JsonObject{{"stem", stem},
                                         {"sd_scripts", held[i].empty() ? "ohwx ведьма 女性" : held[i]},
                                         {"ai_toolkit", held[i]},
                                         {"rgb", raw.string()},
                                         {"size", JsonArray{px.width(), px.height()}}});
    }
    // 16 bits a sample were scaled: the grey ramp's mean stays near the
    // middle, where clipping would make it white.
    const std::string grey = read_file(*store.file(ids[0]));
    // The ramp averages 115 in 8 bits. Clipped at 255, every column but the first would be white
    // and the mean about 244, far outside the tolerance of 1.
    EXPECT_NEAR(VImage::new_from_buffer(grey.data(), grey.size(), "").avg(), gradient(1, 1).avg(), 1.0);

    const std::filesystem::path zip = dir.path() / "export.zip";
    velmora::testing::write_file(zip, r.body);
    const std::filesystem::path want = dir.path() / "expected.json";
    velmora::testing::write_file(want, dumps_compact(JsonObject{{"layout", GetParam().layout},
                                                                {"names", names},
                                                                {"repeats", 5},
                                                                {"class_tokens", "ohwx ведьма 女性"},
                                                                {"pictures", expected}}));
    const char* source = std::getenv("VELMORA_SOURCE_DIR");
    // Has to stop the test here, since building a std::string from a null pointer below is
    // undefined.
    ASSERT_NE(source, nullptr);
    const std::filesystem::path out = dir.path() / "reader.txt";
    // The quotes keep paths with spaces in one piece for the shell, and -B stops Python from
    // writing cache files into the source tree. Output and errors go to the same file, which is
    // printed if the script exits with anything but 0.
    const std::string command = "/usr/bin/python3 -B '" + std::string(source) +
                                "/tests/lora/routes/read_like_trainers.py' '" + zip.string() + "' '" +
                                want.string() + "' > '" + out.string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << read_file(out);
}

INSTANTIATE_TEST_SUITE_P(Lora, TrainerRead,
                         ::testing::Values(ReadCase{"flat", "", "flat"},
                                           ReadCase{"kohya", "?layout=kohya&repeats=5", "kohya"}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora::lora
