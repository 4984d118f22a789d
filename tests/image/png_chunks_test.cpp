/*
 * Checks the reading and writing of PNG text chunks, the chunk filter and the header reader
 * against files put together by the test builder. Chunks, sound or broken, go into a file
 * unchanged through before_idat and after_idat, and written chunks are taken apart again by
 * walk(), which throws on a wrong length or CRC. Reading texts skips a bad chunk and carries on,
 * while filter_png rejects the whole file with PngError.
 */
#include "image/png_chunks.hpp"

#include "image/png_builder.hpp"

#include <gtest/gtest.h>

namespace velmora::image {
namespace {

namespace t = testing;

std::string itxt_data(std::string_view keyword, std::string_view text, bool compressed) {
    std::string d(keyword);
    d += '\0';
    // The compression flag covers only the text at the end; the keyword, language tag and
    // translated keyword stay plain either way.
    d += compressed ? '\1' : '\0';
    d += '\0';                    // method
    d += std::string("ru\0", 3);  // language tag
    d += std::string("\0", 1);    // translated keyword
    d += compressed ? t::zlib_compress(text) : std::string(text);
    return d;
}

std::string ztxt_data(std::string_view keyword, std::string_view text) {
    // The first zero ends the keyword and the second is compression method 0, which is zlib.
    return std::string(keyword) + std::string("\0\0", 2) + t::zlib_compress(text);
}

TEST(PngTexts, ReadsAllThreeKindsInFileOrder) {
    t::PngSpec spec;
    spec.before_idat = {t::chunk("tEXt", t::text_data("a", "caf\xe9")),  // Latin-1 é
                        t::chunk("zTXt", ztxt_data("b", "zipped"))};
    // These chunks follow the pixel data, so the reader has to carry on past IDAT to find them.
    spec.after_idat = {t::chunk("iTXt", itxt_data("c", "\xd0\x9a\xd0\xbe\xd1\x82", false)),
                       t::chunk("iTXt", itxt_data("d", "\xd0\x9a\xd0\xbe\xd1\x82 2", true))};
    const auto texts = read_png_texts(t::png(spec));
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0].keyword, "a");
    // The Latin-1 byte e9 comes back as the two UTF-8 bytes c3 a9, so callers get UTF-8 whichever
    // chunk kind held the text.
    EXPECT_EQ(texts[0].text, "caf\xc3\xa9");
    EXPECT_EQ(texts[1].text, "zipped");
    EXPECT_EQ(texts[2].text, "\xd0\x9a\xd0\xbe\xd1\x82");
    EXPECT_EQ(texts[3].keyword, "d");
    EXPECT_EQ(texts[3].text, "\xd0\x9a\xd0\xbe\xd1\x82 2");
}

TEST(PngTexts, LeavesOutBrokenChunksAndNeverFails) {
    std::string bad_crc = t::chunk("tEXt", t::text_data("crc", "x"));
    // The last byte of a chunk belongs to its CRC, so the content stays well formed and only the
    // checksum is wrong.
    bad_crc.back() ^= 1;
    // One byte over the limit once inflated, although the compressed chunk is tiny; the limit
    // therefore has to apply to the inflated size.
    std::string bomb(MAX_TEXT_CHUNK + 1, 'a');
    t::PngSpec spec;
    // Six chunks are broken in different ways, and the sound one comes last to show that none of
    // them stops the reading.
    spec.before_idat = {bad_crc,
                        t::chunk("tEXt", "no separator"),
                        t::chunk("zTXt", std::string("m\0\1", 3) + t::zlib_compress("method 1")),
                        t::chunk("zTXt", std::string("z\0\0", 3) + "not zlib"),
                        t::chunk("zTXt", std::string("big\0\0", 5) + t::zlib_compress(bomb)),
                        t::chunk("iTXt", itxt_data("utf", "\xff\xfe", false)),
                        t::chunk("tEXt", t::text_data("ok", "kept"))};
    const std::string file = t::png(spec);
    const auto texts = read_png_texts(file);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].keyword, "ok");

    // Bytes that are no PNG give an empty list rather than an exception.
    EXPECT_TRUE(read_png_texts("GIF89a").empty());
}

struct TextChunkCase {
    std::string name;
    std::string text;
    std::string type;
};
class TextChunkType : public ::testing::TestWithParam<TextChunkCase> {};

TEST_P(TextChunkType, PicksTextOrInternationalText) {
    const auto& c = GetParam();
    const std::string bytes = text_chunk("velmora", c.text);
    // text_chunk returns a complete chunk with length and CRC, so a signature and an IEND around
    // it are enough for walk().
    const auto walked = t::walk(std::string(PNG_SIGNATURE) + bytes + t::chunk("IEND", ""));
    ASSERT_EQ(walked[0].type, c.type);
    // And it reads back as the same text.
    t::PngSpec spec;
    spec.before_idat = {bytes};
    const auto texts = read_png_texts(t::png(spec));
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, c.text);
    if (c.type == "iTXt") {
        // The five zeros are the end of the keyword, the compression flag, the method, an empty
        // language tag and an empty translated keyword; with the 7 letters that makes 12 bytes.
        EXPECT_EQ(walked[0].data, std::string("velmora\0\0\0\0\0", 12) + c.text);
    }
    if (c.type == "tEXt" && c.text == "caf\xc3\xa9") {
        EXPECT_EQ(walked[0].data, std::string("velmora\0caf\xe9", 12));
    }
}

// Text that fits Latin-1 goes into tEXt, with é stored as one byte; a character outside it, such
// as a Cyrillic letter, calls for iTXt.
INSTANTIATE_TEST_SUITE_P(Png, TextChunkType,
                         ::testing::Values(TextChunkCase{"ascii", R"({"prompt": "cat"})", "tEXt"},
                                           TextChunkCase{"latin1", "caf\xc3\xa9", "tEXt"},
                                           TextChunkCase{"cyrillic", "\xd0\xba\xd0\xbe\xd1\x82", "iTXt"},
                                           TextChunkCase{"emoji", "\xf0\x9f\x90\x88", "iTXt"}),
                         [](const auto& info) { return info.param.name; });

TEST(PngFilter, KeepsPixelChunksAndPutsNewChunksRightAfterHeader) {
    t::PngSpec spec;
    spec.color_type = 3;
    spec.palette = std::string("\xff\0\0\0\xff\0", 6);
    spec.trns = std::string("\x80", 1);
    spec.pixel = [](std::uint32_t x, std::uint32_t) { return std::string(1, static_cast<char>(x % 2)); };
    spec.before_idat = {t::chunk("gAMA", std::string(4, '\1')),
                        t::chunk("tEXt", t::text_data("prompt", "{}")), t::chunk("iCCP", "p\0\0zz"),
                        t::chunk("acTL", std::string(8, '\0'))};
    spec.after_idat = {t::chunk("tEXt", t::text_data("workflow", "{}")), t::chunk("eXIf", "MM")};
    const std::string source = t::png(spec);

    const std::string out = filter_png(source, {text_chunk("Software", "Velmora Studio")});
    // The one tEXt left is the new Software chunk. Both old texts are gone, as are gAMA, iCCP,
    // acTL and eXIf.
    EXPECT_EQ(t::types_of(out), (std::vector<std::string>{"IHDR", "tEXt", "PLTE", "tRNS", "IDAT", "IEND"}));
    const auto before = t::walk(source), after = t::walk(out);
    for (const auto& type : {"IHDR", "PLTE", "tRNS", "IDAT"}) {
        // Returns the data of the first chunk of that type. This covers all the pixel data,
        // because the builder writes a single IDAT by default.
        const auto find = [&](const std::vector<t::WalkedChunk>& cs) {
            for (const auto& c : cs)
                if (c.type == type) return c.data;
            return std::string("missing");
        };
        EXPECT_EQ(find(before), find(after)) << type;
    }
}

TEST(PngFilter, RefusesWhatIsNotACompletePng) {
    const std::string good = t::png({});
    EXPECT_THROW(filter_png("JFIF", {}), PngError);
    // IEND is 12 bytes long, so this leaves 7 of them and the last chunk is cut short.
    EXPECT_THROW(filter_png(good.substr(0, good.size() - 5), {}), PngError);
    t::PngSpec spec;
    // An upper-case first letter marks a chunk as critical in PNG, so a reader that does not know
    // it may not simply drop it.
    spec.before_idat = {t::chunk("ZZZZ", "critical and unknown")};
    EXPECT_THROW(filter_png(t::png(spec), {}), PngError);
    const std::string headless = std::string(PNG_SIGNATURE) + t::chunk("IEND", "");
    EXPECT_THROW(filter_png(headless, {}), PngError);
    t::PngSpec twice;
    // IHDR starts after the 8-byte signature and takes 4 + 4 + 13 + 4 = 25 bytes: length, type,
    // data and CRC.
    twice.after_idat = {good.substr(8, 25)};  // a second IHDR
    EXPECT_THROW(filter_png(t::png(twice), {}), PngError);
}

TEST(PngHeader, ReadsSizeAndColourType) {
    t::PngSpec spec;
    spec.width = 7;
    spec.height = 3;
    spec.color_type = 4;
    const auto h = read_png_header(t::png(spec));
    // The header comes as an optional, so it has to be checked before its fields are read.
    ASSERT_TRUE(h);
    EXPECT_EQ(h->width, 7u);
    EXPECT_EQ(h->height, 3u);
    EXPECT_EQ(h->color_type, 4);
    EXPECT_FALSE(read_png_header("not a png"));
}

}  // namespace
}  // namespace velmora::image
