/*
 * Exercises the LoRA note and preview routes, mostly by handing requests straight to the router,
 * and through a real loopback server where the body limit matters. The fixtures register the
 * routes, write a LoRA file and scan it, in that order, before a test body runs, because a route
 * finds a LoRA by its name in the index. Preview tests build pictures in memory, upload them, and
 * then look at the PNG stored beside the LoRA file. A refused upload is checked on disk as well as
 * by its status.
 */
#include "model_index/routes/served_routes.hpp"

#include "image/image_ops.hpp"
#include "image/png_builder.hpp"
#include "prompt/pictures.hpp"

namespace velmora::model_index::test {
namespace {

using velmora::testing::read_file;

// A PNG of `w` × `h` in grey (1), RGB (3) or RGBA (4 bands).
std::string png(int w, int h, int bands = 3) {
    // Widening `w` first makes the whole product a std::size_t; a 2000 × 1000 picture needs
    // 6,000,000 bytes.
    auto img = image::from_raw8(std::string(std::size_t(w) * h * 3, '\x80'), w, h, 3);
    if (bands == 1) img = image::to_grey8(img);
    if (bands == 4) img = image::to_rgb8(img, true);
    return image::encode_png(img, 1);
}

// A two-colour palette PNG, its second colour see-through with `trns`.
std::string palette_png(bool trns) {
    image::testing::PngSpec spec;
    spec.width = 40;
    spec.height = 20;
    spec.color_type = 3;
    // The explicit length is needed because the literal holds zero bytes: without it the string
    // would end after the first byte. The six bytes are two RGB entries, red and then blue.
    spec.palette = std::string("\xff\0\0\0\0\xff", 6);
    // One alpha byte per palette entry: the first stays opaque, the second becomes fully
    // transparent.
    if (trns) spec.trns = std::string("\xff\0", 2);
    // Each pixel is one palette index, so even columns take entry 0 and odd columns entry 1.
    spec.pixel = [](std::uint32_t x, std::uint32_t) { return std::string(1, char(x % 2)); };
    return image::testing::png(spec);
}

std::string cmyk_jpeg() {
    return prompt::test::encode(prompt::test::plain(60, 30, {0, 0, 0, 0}, VIPS_INTERPRETATION_CMYK), ".jpg");
}

class LoraRoutes : public ManagerRoutes {
protected:
    LoraRoutes() {
        register_routes();
        // The extra dot in the stem matters: the preview name must drop just the last extension,
        // giving anime.v2.preview.png and not anime.preview.png.
        write_file(models() / "loras" / "sub" / "anime.v2.safetensors", "l");
        scan();
    }
    fs::path target() const { return models() / "loras" / "sub" / "anime.v2.preview.png"; }
};

TEST_F(LoraRoutes, NoteStoresListsAndTextsOnly) {
    const auto a = call("PUT", "/api/loras/note",
                        R"({"name": "sub/anime.v2.safetensors", "triggers": ["a", 5], "description": "d"})");
    ASSERT_EQ(a.status, 200) << dumps(a.body);
    // A number inside the list is kept as text, so 5 comes back as "5".
    EXPECT_EQ(dumps(a.body.at("trigger")), R"(["a", "5"])");
    EXPECT_EQ(a.body.at("description"), "d");
    const auto b = call("PUT", "/api/loras/note",
                        R"({"name": "sub/anime.v2.safetensors", "triggers": "a, b", "description": 3})");
    ASSERT_EQ(b.status, 200);
    // Neither is a list or a text: both stay as they were.
    EXPECT_EQ(dumps(b.body.at("trigger")), R"(["a", "5"])");
    EXPECT_EQ(b.body.at("description"), "d");
    // Names are matched by exact case: "SUB/" does not find the LoRA stored under "sub/".
    const auto c = call("PUT", "/api/loras/note", R"({"name": "SUB/anime.v2.safetensors"})");
    EXPECT_EQ(c.status, 404);
    EXPECT_EQ(c.body.at("detail"), "No such LoRA");
}

struct PreviewCase {
    std::string_view name;
    std::string picture;
    int out_w, out_h;
    bool alpha;
};

class PreviewUpload : public LoraRoutes, public ::testing::WithParamInterface<PreviewCase> {};

TEST_P(PreviewUpload, FitsAndKeepsTheRightMode) {
    const auto& p = GetParam();
    const auto a = call("PUT", "/api/loras/preview?name=sub/anime.v2.safetensors", p.picture);
    ASSERT_EQ(a.status, 200) << dumps(a.body);
    EXPECT_EQ(a.body.at("preview"), "anime.v2.preview.png");
    // Decoding the stored file, not the upload, shows what the route really wrote.
    const auto stored = image::Image::decode(read_file(target()));
    EXPECT_EQ(stored.width(), p.out_w);
    EXPECT_EQ(stored.height(), p.out_h);
    EXPECT_EQ(stored.mode(), p.alpha ? image::ColorMode::rgba : image::ColorMode::rgb);
    const auto g = call("GET", "/api/loras/preview?name=sub/anime.v2.safetensors");
    EXPECT_EQ(g.status, 200);
    EXPECT_EQ(g.res.get_header("Cache-Control"), "max-age=3600");
}

// The wide picture is scaled by 0.384, from 2000 × 1000 to 768 × 384, while smaller ones keep
// their size. Grey and CMYK come out as RGB. A palette picture comes out as RGBA even when it has
// no transparency.
INSTANTIATE_TEST_SUITE_P(Table, PreviewUpload,
                         ::testing::Values(PreviewCase{"Wide", png(2000, 1000), 768, 384, false},
                                           PreviewCase{"Small", png(300, 200), 300, 200, false},
                                           PreviewCase{"Rgba", png(100, 100, 4), 100, 100, true},
                                           PreviewCase{"Grey", png(100, 50, 1), 100, 50, false},
                                           PreviewCase{"Palette", palette_png(false), 40, 20, true},
                                           PreviewCase{"PaletteSeeThrough", palette_png(true), 40, 20, true},
                                           PreviewCase{"CmykJpeg", cmyk_jpeg(), 60, 30, false}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(LoraRoutes, RefusesNonPicturesAndHugePictures) {
    const auto empty = call("PUT", "/api/loras/preview?name=sub/anime.v2.safetensors", "");
    EXPECT_EQ(empty.status, 422);
    EXPECT_TRUE(empty.body.at("detail").as_string().starts_with("Не картинка: "));
    // A PNG header that declares 30000 × 30000 pixels: refused before decoding.
    auto header = png(1, 1);
    // Writes four bytes, highest first, as PNG stores its integers: 30000 is 0x7530, so the bytes
    // are 00 00 75 30.
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) header[at + i] = char((v >> (24 - 8 * i)) & 0xff);
    };
    // The width sits at offset 16, after the 8-byte signature and the header chunk's 4-byte length
    // and 4-byte type; the height follows at 20.
    put32(16, 30000);
    put32(20, 30000);
    const auto huge = call("PUT", "/api/loras/preview?name=sub/anime.v2.safetensors", header);
    EXPECT_EQ(huge.status, 422);
    EXPECT_FALSE(fs::exists(target()));
    // The picture is valid here, so the 404 can come only from the unknown name.
    const auto unknown = call("PUT", "/api/loras/preview?name=x.safetensors", png(2, 2));
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body.at("detail"), "No such LoRA");
    const auto none = call("GET", "/api/loras/preview?name=sub/anime.v2.safetensors");
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.body.at("detail"), "No preview");
}

// The body limit is the connection's: a body of exactly the limit is read,
// one byte more is refused before the handler.
class PreviewBody : public ServedRoutes {
protected:
    PreviewBody() {
        register_routes();
        write_file(models() / "loras" / "anime.safetensors", "l");
        scan();
    }
    Reply put_preview(std::size_t size) {
        auto body = png(8, 8);
        // Padding lets one small picture make a body of any larger size; a size below the PNG's
        // own length would cut the picture instead.
        body.resize(size, '\0');  // bytes after the picture's end are not read
        return parse_reply(send("PUT /api/loras/preview?name=anime.safetensors HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Connection: close\r\nContent-Length: " +
                                std::to_string(size) + "\r\n\r\n" + body));
    }
};

TEST_F(PreviewBody, LimitIsTwentyFiveMillionBytes) {
    const auto at_limit = put_preview(25'000'000);
    EXPECT_EQ(at_limit.status, 200) << dumps(at_limit.body);
    EXPECT_EQ(at_limit.body.at("preview"), "anime.preview.png");
    // Removes the first upload's result, so that the last check speaks for the oversized upload
    // alone.
    fs::remove(models() / "loras" / "anime.preview.png");
    const auto over = put_preview(25'000'001);
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.body.at("detail"), "Too large");
    EXPECT_FALSE(fs::exists(models() / "loras" / "anime.preview.png"));
}

}  // namespace
}  // namespace velmora::model_index::test
