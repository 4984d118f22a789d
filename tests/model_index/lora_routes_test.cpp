/*
 * Checks the routes that store a LoRA's note and its preview picture. The fixture puts one file in
 * a subfolder and scans it; the tests send requests through the router, then look at the reply and
 * at the PNG on disk. An upload carries the raw picture bytes as its body and the LoRA's name in
 * the query.
 */
#include "model_index/manager_fixture.hpp"

#include "library/image_ops.hpp"

namespace velmora::model_index::test {
namespace {

using velmora::testing::read_file;

// A PNG of `w` × `h` in grey (1), RGB (3) or RGBA (4 bands).
std::string png(int w, int h, int bands = 3) {
    // Starts from RGB in each case; grey and RGBA are converted from it.
    auto img = library::from_raw8(std::string(std::size_t(w) * h * 3, '\x80'), w, h, 3);
    if (bands == 1) img = library::to_grey8(img);
    if (bands == 4) img = library::to_rgb8(img, true);
    return library::encode_png(img, 1);
}

class LoraRoutes : public ManagerRoutes {
protected:
    LoraRoutes() {
        add_route("PUT", "/api/loras/note");
        add_route("PUT", "/api/loras/preview");
        add_route("GET", "/api/loras/preview");
        // The name has two dots: just the last ending is replaced, giving `anime.v2.preview.png`.
        write_file(models() / "loras" / "sub" / "anime.v2.safetensors", "l");
        scan();
    }
    fs::path target() const { return models() / "loras" / "sub" / "anime.v2.preview.png"; }
};

TEST_F(LoraRoutes, NoteStoresListsAndTextsOnly) {
    // The number 5 is kept as the text `5`, since triggers are stored as words.
    const auto a = call("PUT", "/api/loras/note",
                        R"({"name": "sub/anime.v2.safetensors", "triggers": ["a", 5], "description": "d"})");
    ASSERT_EQ(a.status, 200) << dumps(a.body);
    EXPECT_EQ(dumps(a.body.at("trigger")), R"(["a", "5"])");
    EXPECT_EQ(a.body.at("description"), "d");
    const auto b = call("PUT", "/api/loras/note",
                        R"({"name": "sub/anime.v2.safetensors", "triggers": "a, b", "description": 3})");
    ASSERT_EQ(b.status, 200);
    // Neither is a list or a text: both stay as they were.
    EXPECT_EQ(dumps(b.body.at("trigger")), R"(["a", "5"])");
    EXPECT_EQ(b.body.at("description"), "d");
    // Names are matched with case, so `SUB` is not `sub`.
    const auto c = call("PUT", "/api/loras/note", R"({"name": "SUB/anime.v2.safetensors"})");
    EXPECT_EQ(c.status, 404);
    EXPECT_EQ(c.body.at("detail"), "No such LoRA");
}

struct PreviewCase {
    std::string_view name;
    int w, h, bands;
    int out_w, out_h, out_bands;
};

class PreviewUpload : public LoraRoutes, public ::testing::WithParamInterface<PreviewCase> {};

TEST_P(PreviewUpload, FitsAndKeepsTheRightMode) {
    const auto& p = GetParam();
    const auto a = call("PUT", "/api/loras/preview?name=sub/anime.v2.safetensors", png(p.w, p.h, p.bands));
    ASSERT_EQ(a.status, 200) << dumps(a.body);
    EXPECT_EQ(a.body.at("preview"), "anime.v2.preview.png");
    const auto stored = library::Image::decode(read_file(target()));
    EXPECT_EQ(stored.width(), p.out_w);
    EXPECT_EQ(stored.height(), p.out_h);
    // Only the alpha channel is checked: an `out_bands` of 3 stands for no alpha.
    EXPECT_EQ(stored.has_alpha(), p.out_bands == 4);
    const auto g = call("GET", "/api/loras/preview?name=sub/anime.v2.safetensors");
    EXPECT_EQ(g.status, 200);
    EXPECT_EQ(g.res.get_header("Cache-Control"), "max-age=3600");
}

// The longer side is limited to 768: 2000 × 1000 is scaled by 0.384 to 768 × 384, while smaller
// pictures are not enlarged.
INSTANTIATE_TEST_SUITE_P(Table, PreviewUpload,
                         ::testing::Values(PreviewCase{"Wide", 2000, 1000, 3, 768, 384, 3},
                                           PreviewCase{"Small", 300, 200, 3, 300, 200, 3},
                                           PreviewCase{"Rgba", 100, 100, 4, 100, 100, 4},
                                           PreviewCase{"Grey", 100, 50, 1, 100, 50, 3}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(LoraRoutes, RefusesNonPicturesAndHugePictures) {
    const auto empty = call("PUT", "/api/loras/preview?name=sub/anime.v2.safetensors", "");
    EXPECT_EQ(empty.status, 422);
    EXPECT_TRUE(empty.body.at("detail").as_string().starts_with("Не картинка: "));
    // A PNG header that declares 30000 × 30000 pixels: refused before decoding.
    auto header = png(1, 1);
    // PNG stores its numbers high byte first: 30000 is 0x7530, written as 00 00 75 30.
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) header[at + i] = char((v >> (24 - 8 * i)) & 0xff);
    };
    // The 8-byte signature, the chunk length and the chunk type take 16 bytes, so the width is at
    // 16 and the height at 20.
    put32(16, 30000);
    put32(20, 30000);
    const auto huge = call("PUT", "/api/loras/preview?name=sub/anime.v2.safetensors", header);
    EXPECT_EQ(huge.status, 422);
    EXPECT_FALSE(fs::exists(target()));
    const auto unknown = call("PUT", "/api/loras/preview?name=x.safetensors", png(2, 2));
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body.at("detail"), "No such LoRA");
    // The LoRA is known here but both uploads for it were refused, so the reply differs from that
    // for an unknown name.
    const auto none = call("GET", "/api/loras/preview?name=sub/anime.v2.safetensors");
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.body.at("detail"), "No preview");
}

}  // namespace
}  // namespace velmora::model_index::test
