/*
 * Checks the metadata object that saved PNGs carry: how it is built, how it is written and what is
 * accepted on reading. The Payload cases compare the built object alone, SavedPng goes through a
 * real file and looks at its chunks in order, and ReadMeta plants a chunk by hand and reads it.
 * Objects are compared as dumped text, so the order of keys and the spacing count as well as the
 * values.
 */
#include "image/png_meta.hpp"

#include "image/image_ops.hpp"

#include "core/json.hpp"
#include "image/png_builder.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

namespace velmora::image {
namespace {

namespace t = testing;

JsonObject obj(std::string_view text) {
    return velmora::parse(text).as_object();
}

// Returns the first matching chunk's data whole, keyword included, or an empty string when there
// is none. The explicit length keeps the zero byte in the prefix, so a longer keyword that starts
// the same way does not match.
std::string velmora_text(std::string_view file) {
    for (const auto& c : t::walk(file))
        if ((c.type == "tEXt" || c.type == "iTXt") && c.data.starts_with(std::string("velmora\0", 8)))
            return c.data;
    return {};
}

struct PayloadCase {
    std::string name;
    std::string meta;
    std::string payload;
};
class Payload : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(Payload, KeepsOnlyWhatReproducesThePicture) {
    const auto& c = GetParam();
    // The size comes from these two arguments, not from the metadata, which is why every expected
    // payload has 64 and 32.
    EXPECT_EQ(dumps(build_velmora_png_meta(obj(c.meta), 64, 32)), c.payload);
}

// Forbidden keys are dropped only directly under params: "nodes" goes there but stays inside
// "extra". Params that are no object, or have nothing left, vanish altogether. Null counts as
// absent, while 0 and an empty string are kept. The last case gives seed first and gets it back
// last, so the order is the builder's own, and keys it does not know, such as "other", are left
// out.
INSTANTIATE_TEST_SUITE_P(
    PngMeta, Payload,
    ::testing::Values(
        PayloadCase{"empty", "{}",
                    R"({"version": 1, "software": "Velmora Studio", "width": 64, "height": 32})"},
        PayloadCase{"forbidden_and_null",
                    R"({"params": {"steps": 20, "api_prompt": {}, "nodes": [], "control_warnings": ["w"],
                        "sampler": null, "cfg": 7.5, "extra": {"nodes": 1}}})",
                    R"({"version": 1, "software": "Velmora Studio", "width": 64, "height": 32, )"
                    R"("params": {"steps": 20, "cfg": 7.5, "extra": {"nodes": 1}}})"},
        PayloadCase{"params_list", R"({"params": [1, 2]})",
                    R"({"version": 1, "software": "Velmora Studio", "width": 64, "height": 32})"},
        PayloadCase{"params_text", R"({"params": "steps"})",
                    R"({"version": 1, "software": "Velmora Studio", "width": 64, "height": 32})"},
        PayloadCase{"only_forbidden", R"({"params": {"nodes": 1, "comfy_prompt": 2, "x": null}})",
                    R"({"version": 1, "software": "Velmora Studio", "width": 64, "height": 32})"},
        PayloadCase{"empty_values_written",
                    R"({"seed": 0, "prompt": "", "workflow": null, "workflow_id": "builtin:x",
                        "api_prompt": {"1": {}}, "job_id": "abc", "other": 1})",
                    R"({"version": 1, "software": "Velmora Studio", "width": 64, "height": 32, )"
                    R"("workflow_id": "builtin:x", "prompt": "", "seed": 0})"}),
    [](const auto& info) { return info.param.name; });

class SavedPng : public ::testing::Test {
protected:
    std::string save(const std::string& source, const JsonObject& meta, bool include_meta = true) {
        // "sub" is not created here, so saving has to make the directory. Calls within one test
        // share the path, and a later save must replace the earlier file.
        const auto dest = dir.path() / "sub" / "out.png";
        save_velmora_png(Image::decode(source), dest, meta, include_meta);
        return velmora::testing::read_file(dest);
    }
    velmora::testing::TempDir dir;
};

TEST_F(SavedPng, CarriesOnlySoftwareWithoutMetadata) {
    const JsonObject full = obj(R"({"prompt": "cat", "seed": 5})");
    // Two ways to have nothing to tell: no metadata at all, and metadata the caller asked to leave
    // out.
    for (const auto& [meta, include] : {std::pair{JsonObject{}, true}, std::pair{full, false}}) {
        const std::string out = save(t::png({}), meta, include);
        EXPECT_EQ(t::types_of(out), (std::vector<std::string>{"IHDR", "tEXt", "IDAT", "IEND"}));
        // Eight bytes of keyword, a zero byte and fourteen of text make 23.
        EXPECT_EQ(t::walk(out)[1].data, std::string("Software\0Velmora Studio", 23));
    }
}

TEST_F(SavedPng, WritesTheChunkAsTextOrInternationalText) {
    const std::string ascii = save(t::png({}), obj(R"({"prompt": "a cat"})"));
    EXPECT_EQ(t::types_of(ascii), (std::vector<std::string>{"IHDR", "tEXt", "tEXt", "IDAT", "IEND"}));
    EXPECT_EQ(velmora_text(ascii),
              std::string("velmora\0", 8) +
                  R"({"version": 1, "software": "Velmora Studio", "width": 4, "height": 4, )"
                  R"("prompt": "a cat"})");

    // tEXt holds Latin-1, which has no Cyrillic, so the chunk becomes iTXt. That type puts more
    // fields between keyword and text, hence a search instead of a full comparison. Finding the
    // letters also shows that they are neither escaped nor compressed.
    const std::string cyrillic = save(t::png({}), obj(R"({"prompt": "кот"})"));
    EXPECT_EQ(t::types_of(cyrillic), (std::vector<std::string>{"IHDR", "tEXt", "iTXt", "IDAT", "IEND"}));
    EXPECT_NE(velmora_text(cyrillic).find("\"prompt\": \"кот\""), std::string::npos);
}

TEST_F(SavedPng, DropsTheEngineChunksAndKeepsPixelsAndTransparency) {
    // A checkerboard of two palette entries, the first of them transparent.
    t::PngSpec spec;
    spec.color_type = 3;
    spec.palette = std::string("\x10\x20\x30\xff\xff\xff", 6);
    spec.trns = std::string("\x00", 1);
    spec.pixel = [](std::uint32_t x, std::uint32_t y) {
        return std::string(1, static_cast<char>((x + y) % 2));
    };
    // One engine text stands before the pixels and one after, so both sides must be cleared. The
    // pHYs chunk is not carried over either.
    spec.before_idat = {t::chunk("tEXt", t::text_data("prompt", R"({"1": {}})")),
                        t::chunk("pHYs", std::string(9, '\1'))};
    spec.after_idat = {t::chunk("tEXt", t::text_data("workflow", R"({"nodes": []})"))};
    const std::string source = t::png(spec);
    // The engine's own "prompt" text must not be taken for this system's metadata.
    EXPECT_FALSE(read_velmora_png_meta(Image::decode(source)));

    const std::string out = save(source, obj(R"({"workflow_id": "w"})"));
    EXPECT_EQ(t::types_of(out),
              (std::vector<std::string>{"IHDR", "tEXt", "tEXt", "PLTE", "tRNS", "IDAT", "IEND"}));
    // In the source PLTE and tRNS follow IHDR directly; in the result two texts come first and
    // move them from 1 and 2 to 3 and 4. IDAT is at 5 in both, as the source has a text and pHYs
    // ahead of it.
    const auto a = t::walk(source), b = t::walk(out);
    EXPECT_EQ(a[0].data, b[0].data);  // IHDR: size, depth and colour type
    EXPECT_EQ(a[1].data, b[3].data);  // PLTE
    EXPECT_EQ(a[2].data, b[4].data);  // tRNS
    EXPECT_EQ(a[5].data, b[5].data);  // IDAT: the very same compressed pixels
}

TEST_F(SavedPng, EncodesOtherFormatsAsPng) {
    const std::string png = t::png({});
    const Image img = Image::decode(png);
    // A WebP source has no PNG chunks to reuse, so the pixels must be encoded anew; colour type 2
    // shows that they stay RGB, with no alpha added.
    const auto webp = encode_webp(img, 90);
    const std::string out = save(webp, {});
    EXPECT_EQ(t::types_of(out).front(), "IHDR");
    EXPECT_EQ(read_png_header(out)->color_type, 2);
}

TEST_F(SavedPng, ReadsBackThePayloadItBuilt) {
    const JsonObject meta = obj(R"({"workflow_id": "builtin:flux", "workflow": "Flux", "prompt": "Straße",
                                    "seed": 42, "params": {"steps": 20, "nodes": 1}})");
    const Image back = Image::decode(save(t::png({}), meta));
    const auto payload = read_velmora_png_meta(back);
    ASSERT_TRUE(payload);
    // Compared with a freshly built payload and not with `meta`, since building drops "nodes" from
    // params. The size 4 by 4 is that of the default test picture.
    EXPECT_EQ(dumps(*payload), dumps(build_velmora_png_meta(meta, 4, 4)));
}

struct ReadCase {
    std::string name;
    std::string text;
    bool found;
};
class ReadMeta : public ::testing::TestWithParam<ReadCase> {};

// Unsuitable text must give an empty result and not an exception, even when it is no JSON at all.
TEST_P(ReadMeta, AcceptsOnlyThisSystemsObject) {
    t::PngSpec spec;
    spec.before_idat = {t::chunk("tEXt", t::text_data("velmora", GetParam().text))};
    const auto payload = read_velmora_png_meta(Image::decode(t::png(spec)));
    EXPECT_EQ(payload.has_value(), GetParam().found);
    if (payload) {
        // Nothing is filtered on reading, so unknown keys such as "z" survive. The text of an
        // accepted case must therefore be spaced exactly as dumps writes it.
        EXPECT_EQ(dumps(*payload), GetParam().text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    PngMeta, ReadMeta,
    ::testing::Values(ReadCase{"list", R"([1, 2])", false},
                      ReadCase{"other_software", R"({"software": "Other"})", false},
                      ReadCase{"no_software", R"({"prompt": "x"})", false},
                      ReadCase{"not_json", "{prompt", false}, ReadCase{"empty", "", false},
                      ReadCase{"only_software", R"({"software": "Velmora Studio"})", true},
                      ReadCase{"any_keys", R"({"software": "Velmora Studio", "z": [1]})", true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora::image
