/*
 * Drives a Library in a temporary folder and compares what one stored picture leaves behind: the
 * object add returns, the database row, the PNG under library and the thumbnail under thumbs.
 * These hold different subsets of the same values, so tests take the id from the returned object
 * and use it to reach the row through _row and the files through path, mask_path and thumb_path.
 * Several tests look at PNG chunks directly, since decoding alone would not reveal re-encoding or
 * leftover text. Masks arrive with add or later through mark_masked, and both ways are followed to
 * their files.
 */
#include "image/png_meta.hpp"
#include "library/library_fixture.hpp"

namespace velmora::library {
namespace {

namespace t = testing;
using t::LibraryTest;
using t::obj;

// Finds the text chunk whose data starts with the keyword and its NUL, 8 bytes in all, and returns
// the text after it. In a tEXt chunk the text follows at once. An iTXt chunk has 4 more bytes
// first: the compression flag, the method and two NULs ending an empty language tag and an empty
// translated keyword, hence 12. The offset holds just for uncompressed iTXt with both of those
// fields empty. Without such a chunk the result is an empty string.
std::string velmora_chunk(const std::filesystem::path& file) {
    for (const auto& c : t::walk(t::read_file(file)))
        if (c.data.starts_with(std::string("velmora\0", 8))) return c.data.substr(c.type == "iTXt" ? 12 : 8);
    return {};
}

TEST_F(LibraryTest, OpensItsDatabaseInWriteAheadModeWithTheSchema) {
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "library"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "thumbs"));
    // A second connection can see the mode because SQLite records write-ahead logging in the
    // database file itself, not per connection.
    t::RawDb db(dir.path() / "library.db");
    EXPECT_EQ(db.query("PRAGMA journal_mode"), (std::vector<std::string>{"wal"}));
    // The rows come back in column order, so adding, dropping or moving a column of items makes
    // this comparison fail.
    EXPECT_EQ(db.query("SELECT name FROM pragma_table_info('items')"),
              (std::vector<std::string>{"id", "created", "kind", "file", "width", "height", "workflow_id",
                                        "workflow", "prompt", "seed", "params", "api_prompt", "job_id",
                                        "favorite"}));
    EXPECT_EQ(
        db.query("SELECT name FROM sqlite_master WHERE type = 'index' AND name = 'items_created'").size(),
        1u);
}

TEST_F(LibraryTest, AGenerationWithoutMetadataGetsOnlyTheSoftwareChunk) {
    const JsonObject item = lib->add(t::rgb_png(40, 30), "generation");
    const std::string id(item.at("id").as_string());
    EXPECT_EQ(id.size(), 12u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(dumps(item.at("params")), "{}");
    EXPECT_FALSE(item.contains("api_prompt"));
    // The key order is part of the check. Compared with the table's columns, file is gone,
    // api_prompt appears only on request and params moves to the end.
    std::vector<std::string> keys;
    for (const auto& [k, v] : item) keys.emplace_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "created", "kind", "width", "height", "workflow_id",
                                              "workflow", "prompt", "seed", "job_id", "favorite", "params"}));

    // Pictures are grouped in one folder per month. The row keeps the path relative to the library
    // folder and with a forward slash, while path(id) returns the full one.
    const auto file = dir.path() / "library" / t::current_month() / (id + ".png");
    // A single tEXt chunk means that no velmora chunk was written for an item without metadata.
    EXPECT_EQ(t::types_of(t::read_file(file)), (std::vector<std::string>{"IHDR", "tEXt", "IDAT", "IEND"}));
    EXPECT_EQ(lib->path(id), file);
    EXPECT_EQ(lib->_row(id)->at("params"), "{}");
    EXPECT_EQ(lib->_row(id)->at("file"), Json(t::current_month() + "/" + id + ".png"));
}

TEST_F(LibraryTest, AGenerationStoresItsValuesAndPrompt) {
    // Each value here takes a different route: nodes reaches the row but not the chunk, api_prompt
    // and job_id stay in the database, and ignored is stored nowhere that this test looks. The
    // Cyrillic prompt must come out of the chunk as raw UTF-8, not as escapes.
    const JsonObject meta =
        obj(R"({"workflow_id": "builtin:flux", "workflow": "Flux", "prompt": "кот", "seed": 7,
        "params": {"steps": 20, "nodes": [1]}, "api_prompt": {"3": {"class_type": "KSampler"}}, "job_id": "a1b2c3d4e5",
        "ignored": true})");
    const JsonObject item = lib->add(t::rgb_png(8, 8), "generation", meta);
    const std::string id(item.at("id").as_string());
    const auto row = lib->_row(id);
    // The row holds params and api_prompt as JSON text, so they are compared with strings. get
    // parses them again, which is why its api_prompt goes through dumps below.
    EXPECT_EQ(row->at("params"), R"({"steps": 20, "nodes": [1]})");
    EXPECT_EQ(row->at("api_prompt"), R"({"3": {"class_type": "KSampler"}})");
    EXPECT_EQ(row->at("job_id"), "a1b2c3d4e5");
    EXPECT_EQ(row->at("seed"), 7);
    EXPECT_FALSE(item.contains("api_prompt"));
    EXPECT_EQ(dumps(lib->get(id, true)->at("api_prompt")), R"({"3": {"class_type": "KSampler"}})");
    // The chunk holds neither the API prompt nor the job, nor forbidden values.
    EXPECT_EQ(
        velmora_chunk(*lib->path(id)),
        R"({"version": 1, "software": "Velmora Studio", "width": 8, "height": 8, "workflow_id": "builtin:flux", )"
        R"("workflow": "Flux", "prompt": "кот", "seed": 7, "params": {"steps": 20}})");
}

TEST_F(LibraryTest, APngIsStoredAsItCameWithOnlyTheSystemsText) {
    t::PngSpec spec;
    spec.width = 21;
    spec.height = 9;
    // Colour type 3 is a palette picture. Its ten entries of three bytes match the indices (x + y)
    // % 10, and the two tRNS bytes cover entries 0 and 1, the rest being opaque by the PNG rules.
    spec.color_type = 3;
    for (int i = 0; i < 10; ++i) spec.palette += std::string{char(i * 20), char(200 - i * 9), char(i * 3)};
    spec.trns = std::string("\x00\x80", 2);
    spec.pixel = [](std::uint32_t x, std::uint32_t y) { return std::string(1, char((x + y) % 10)); };
    // PNG has five row filters, 0 to 4, and nine rows use each at least once. A store that decoded
    // and encoded again would hardly arrive at the same bytes.
    spec.filter = [](std::uint32_t y) { return int(y % 5); };
    spec.idat_piece = 17;
    // Text and gamma chunks from the source, both before and after the pixel data, must be missing
    // from the stored file.
    spec.before_idat = {t::chunk("tEXt", t::text_data("prompt", R"({"3": {}})")),
                        t::chunk("gAMA", std::string("\0\0\xb1\x8f", 4))};
    spec.after_idat = {t::chunk("tEXt", t::text_data("workflow", R"({"nodes": []})"))};
    const std::string source = t::png(spec);
    const JsonObject meta = obj(R"({"workflow_id": "builtin:flux", "prompt": "a fox", "seed": 3})");
    const std::string id(lib->add(source, "generation", meta).at("id").as_string());

    const std::string stored = t::read_file(*lib->path(id));
    const auto chunks = t::walk(stored);
    std::vector<std::string> types;
    for (const auto& c : chunks) types.push_back(c.type);
    // The two tEXt chunks are the library's own, Software and velmora, placed right after IHDR.
    // None of the source's text chunks is counted here.
    std::vector<std::string> expected{"IHDR", "tEXt", "tEXt", "PLTE", "tRNS"};
    std::vector<std::string> source_pixels;
    for (const auto& c : t::walk(source))
        if (c.type == "IDAT" || c.type == "PLTE" || c.type == "tRNS" || c.type == "IHDR")
            source_pixels.push_back(c.data);
    // source_pixels holds IHDR, PLTE and tRNS once each, so what remains after subtracting 3 is
    // the number of IDAT chunks, which must not be merged or split.
    expected.insert(expected.end(), source_pixels.size() - 3, "IDAT");
    expected.push_back("IEND");
    EXPECT_EQ(types, expected);
    std::vector<std::string> stored_pixels;
    for (const auto& c : chunks)
        if (c.type == "IDAT" || c.type == "PLTE" || c.type == "tRNS" || c.type == "IHDR")
            stored_pixels.push_back(c.data);
    EXPECT_EQ(stored_pixels, source_pixels);  // the very chunks that came, never re-encoded

    const image::Image back = image::Image::decode(stored);
    EXPECT_EQ(t::samples_of(back), t::samples_of(image::Image::decode(source)));
    EXPECT_EQ(back.texts().front().keyword, "Software");
    EXPECT_EQ(image::read_velmora_png_meta(back), image::build_velmora_png_meta(meta, 21, 9));
}

TEST_F(LibraryTest, AJpegUploadIsStoredAsPngUprightAndWithoutExif) {
    // libvips metadata may be changed only on an image of one's own, so a copy is made before the
    // orientation is set.
    auto photo = t::solid(40, 20, {200, 10, 10}).copy();
    // Orientation 6 asks the viewer for a quarter turn. Storing the picture upright therefore
    // swaps the sides, and 40 by 20 becomes 20 by 40.
    photo.set("orientation", 6);
    const JsonObject item = lib->add(t::encoded(photo, ".jpg"), "upload", obj(R"({"prompt": "IMG_1.jpg"})"));
    EXPECT_EQ(item.at("width"), 20);
    EXPECT_EQ(item.at("height"), 40);
    EXPECT_EQ(item.at("prompt"), "IMG_1.jpg");
    EXPECT_EQ(item.at("workflow_id"), nullptr);
    const auto file = *lib->path(std::string(item.at("id").as_string()));
    EXPECT_EQ(file.extension(), ".png");
    // There is neither an eXIf chunk nor a second text chunk: a file name as prompt does not by
    // itself give an upload a velmora chunk.
    EXPECT_EQ(t::types_of(t::read_file(file)), (std::vector<std::string>{"IHDR", "tEXt", "IDAT", "IEND"}));
}

class UploadWithChunk : public LibraryTest {
protected:
    // Produces the bytes of a 6 by 6 PNG that already carries the given metadata. The file is
    // written beside the library and thumbs folders, not inside them, so it does not count as
    // stored.
    std::string carrying(std::string_view meta_json) {
        const auto src = dir.path() / "src.png";
        image::save_velmora_png(image::Image::decode(t::rgb_png(6, 6)), src, obj(meta_json));
        return t::read_file(src);
    }
};

TEST_F(UploadWithChunk, AdoptsWhatTheCallerLeftEmpty) {
    const std::string data = carrying(
        R"({"workflow_id": "builtin:sdxl", "workflow": "SDXL", "prompt": "a fox", "seed": 42, "params": {"cfg": 5}})");
    // Adoption works field by field. The caller's prompt replaces "a fox", while the missing
    // workflow and params, and the seed of 0, are filled from the picture. The new chunk is
    // written from this merged result, not copied from the source.
    const JsonObject item = lib->add(data, "upload", obj(R"({"prompt": "cat.png", "seed": 0})"));
    EXPECT_EQ(item.at("prompt"), "cat.png");
    EXPECT_EQ(item.at("workflow_id"), "builtin:sdxl");
    EXPECT_EQ(item.at("workflow"), "SDXL");
    EXPECT_EQ(item.at("seed"), 42);  // zero counts as empty
    EXPECT_EQ(dumps(item.at("params")), R"({"cfg": 5})");
    EXPECT_EQ(
        velmora_chunk(*lib->path(std::string(item.at("id").as_string()))),
        R"({"version": 1, "software": "Velmora Studio", "width": 6, "height": 6, "workflow_id": "builtin:sdxl", )"
        R"("workflow": "SDXL", "prompt": "cat.png", "seed": 42, "params": {"cfg": 5}})");
}

// The keyword alone is not enough: the software value decides whether a chunk is adopted. The
// foreign chunk is also dropped from the stored file, so velmora_chunk finds nothing.
TEST_F(UploadWithChunk, AdoptsNothingFromOtherSoftware) {
    t::PngSpec spec;
    spec.before_idat = {
        t::chunk("tEXt", t::text_data("velmora", R"({"software": "Other", "workflow_id": "x"})"))};
    const JsonObject item = lib->add(t::png(spec), "upload", obj(R"({"prompt": "a.png"})"));
    EXPECT_EQ(item.at("workflow_id"), nullptr);
    EXPECT_EQ(velmora_chunk(*lib->path(std::string(item.at("id").as_string()))), "");
}

TEST_F(LibraryTest, RefusesBytesThatAreNoPictureAndWritesNothing) {
    EXPECT_THROW(lib->add("<html></html>", "upload", obj(R"({"prompt": "x"})")), image::ImageError);
    // An empty library folder also means that no month folder was made, so the picture has to be
    // decoded before anything touches the disk.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "library"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "thumbs"));
    EXPECT_TRUE(lib->list().empty());
}

struct ThumbCase {
    std::string name;
    t::PngSpec spec;
    // The size and band count expected of the thumbnail, not of the source: 3 bands are RGB, 4 are
    // RGB with alpha.
    int w, h, bands;
};
class Thumbnail : public LibraryTest, public ::testing::WithParamInterface<ThumbCase> {};

TEST_P(Thumbnail, FitsWithinTheBoundInTheRightMode) {
    const auto& c = GetParam();
    const JsonObject item = lib->add(t::png(c.spec), "generation");
    const image::Image thumb =
        image::Image::decode(t::read_file(lib->thumb_path(std::string(item.at("id").as_string()))));
    EXPECT_EQ(thumb.width(), c.w);
    EXPECT_EQ(thumb.height(), c.h);
    EXPECT_EQ(thumb.impl().pixels.bands(), c.bands);
}

// Builds a picture of the given size and PNG colour type. A palette picture needs its own colours
// and indices: two entries of three bytes, with x % 2 keeping each index inside them. The other
// types keep the pixels that PngSpec supplies.
t::PngSpec spec_of(std::uint32_t w, std::uint32_t h, int color_type) {
    t::PngSpec s;
    s.width = w;
    s.height = h;
    s.color_type = color_type;
    if (color_type == 3) {
        s.palette = std::string("\x10\x80\xf0\xf0\x80\x10", 6);
        s.pixel = [](std::uint32_t x, std::uint32_t) { return std::string(1, static_cast<char>(x % 2)); };
    }
    return s;
}

// Works on its own copy of the spec. One tRNS byte covers entry 0 alone, so with the indices of
// spec_of the even columns are transparent and the odd ones opaque.
t::PngSpec transparent(t::PngSpec s) {
    s.trns = std::string("\x00", 1);  // palette entry 0 fully transparent
    return s;
}

// Width 2000 shrinks to 384 by a factor of 0.192, which turns height 1000 into 192. The sliver's 3
// rows times 0.384 give 1.152 and end as 1, never 0. The 300 by 200 picture is not enlarged. Grey
// comes out with three bands, and grey with alpha with four.
INSTANTIATE_TEST_SUITE_P(Library, Thumbnail,
                         ::testing::Values(ThumbCase{"wide", spec_of(2000, 1000, 2), 384, 192, 3},
                                           ThumbCase{"small", spec_of(300, 200, 2), 300, 200, 3},
                                           ThumbCase{"sliver", spec_of(1000, 3, 2), 384, 1, 3},
                                           // The WebP encoder leaves out an alpha channel that is
                                           // opaque throughout, so only a palette with transparency
                                           // shows its alpha in the file.
                                           ThumbCase{"palette", transparent(spec_of(50, 40, 3)), 50, 40, 4},
                                           ThumbCase{"opaque_palette", spec_of(50, 40, 3), 50, 40, 3},
                                           ThumbCase{"grey", spec_of(50, 40, 0), 50, 40, 3},
                                           ThumbCase{"grey_alpha", spec_of(50, 40, 4), 50, 40, 4}),
                         [](const auto& info) { return info.param.name; });

// An inpainting result: a picture of one colour, left half kept (mask
// black), right half generated (mask white).
struct Inpainted {
    std::string picture = t::encoded(t::solid(1024, 1024, {40, 120, 200}), ".png");
    // The mask is 512 by 512, half the picture's side, so the library has to scale it before the
    // two match.
    std::string mask = t::encoded(
        t::solid(256, 512, {0}).join(t::solid(256, 512, {255}), VIPS_DIRECTION_HORIZONTAL), ".png");
};

// The whole picture in its colour, as the gallery and the queue show it.
void expect_whole_picture(const image::Image& thumb) {
    // A failed ASSERT leaves this helper, not the test that called it. It keeps the loop from
    // reading a third value that a picture with fewer bands would not have.
    ASSERT_EQ(thumb.impl().pixels.bands(), 3);
    // In a thumbnail 384 wide, x = 20 lies in the kept half and x = 360 in the generated one. Both
    // must show the same colour, within 4 steps to allow for scaling and encoding.
    for (const auto& [x, y] : {std::pair{20, 200}, std::pair{360, 200}}) {
        const auto p = t::pixel(thumb, x, y);
        EXPECT_NEAR(p[0], 40, 4) << x;
        EXPECT_NEAR(p[1], 120, 4) << x;
        EXPECT_NEAR(p[2], 200, 4) << x;
    }
}

TEST_F(LibraryTest, AMaskIsStoredAtThePictureSizeAndTheThumbnailShowsTheWholePicture) {
    const Inpainted in;
    const JsonObject item = lib->add(in.picture, "generation", {}, in.mask);
    const std::string id(item.at("id").as_string());

    const image::Image mask_file = image::Image::decode(t::read_file(lib->mask_path(id)));
    EXPECT_EQ(mask_file.width(), 1024);
    EXPECT_EQ(mask_file.height(), 1024);
    // The stored mask is white with the mask's brightness as alpha: black becomes 0, white 255.
    // Columns 100 and 900 lie far from the edge at 512, where scaling could mix the two.
    EXPECT_EQ(t::pixel(mask_file, 100, 500), (std::vector<double>{255, 255, 255, 0}));
    EXPECT_EQ(t::pixel(mask_file, 900, 500), (std::vector<double>{255, 255, 255, 255}));

    expect_whole_picture(image::Image::decode(t::read_file(lib->thumb_path(id))));
}

TEST_F(LibraryTest, MarkingAGenerationMaskedKeepsItsWholeThumbnail) {
    const Inpainted in;
    const std::string id(
        lib->add(in.picture, "generation", obj(R"({"api_prompt": {"1": {}}})")).at("id").as_string());
    // The mask arrives after the item was stored. It gains a mask file, but the thumbnail must
    // still show both halves.
    lib->mark_masked(id, in.mask);
    EXPECT_TRUE(std::filesystem::exists(lib->mask_path(id)));
    expect_whole_picture(image::Image::decode(t::read_file(lib->thumb_path(id))));
}

TEST_F(LibraryTest, AMaskThatIsNoPictureLeavesTheItemWithoutOne) {
    // An unreadable mask is not an error for add: the picture is kept, the mask file is left out
    // and the thumbnail stays an ordinary one. An unreadable picture, by contrast, throws.
    const JsonObject item = lib->add(t::rgb_png(8, 8), "generation", {}, "not an image");
    const std::string id(item.at("id").as_string());
    EXPECT_FALSE(std::filesystem::exists(lib->mask_path(id)));
    EXPECT_EQ(image::Image::decode(t::read_file(lib->thumb_path(id))).impl().pixels.bands(), 3);
}

TEST_F(LibraryTest, MarksGenerationsAndListsTheUnmarkedOnes) {
    // An item is unmarked when it is a generation, has an API prompt and has no masked value in
    // params. The items below each miss one condition, except plain and null_mark.
    const JsonObject api = obj(R"({"api_prompt": {"1": {}}})");
    const auto gen = [&](JsonObject meta) {
        return std::string(lib->add(t::rgb_png(8, 8), "generation", meta).at("id").as_string());
    };
    const std::string plain = gen(api);
    const std::string no_api = gen({});
    const std::string marked_true = gen(obj(R"({"api_prompt": {"1": {}}, "params": {"masked": true}})"));
    const std::string marked_false = gen(obj(R"({"api_prompt": {"1": {}}, "params": {"masked": false}})"));
    // A null mark counts as no mark, unlike false, which records that the item was looked at and
    // has no mask.
    const std::string null_mark =
        gen(obj(R"({"api_prompt": {"1": {}}, "params": {"masked": null, "s": 1}})"));
    lib->add(t::rgb_png(8, 8), "upload", obj(R"({"prompt": "u.png", "api_prompt": {"1": {}}})"));
    (void)no_api, (void)marked_true, (void)marked_false;

    std::vector<std::string> unmarked;
    for (const auto& row : lib->unmarked_generations()) {
        unmarked.emplace_back(row.at("id").as_string());
        EXPECT_TRUE(row.at("params").is_string());
        EXPECT_EQ(row.at("api_prompt"), R"({"1": {}})");
    }
    // Ids do not sort by age, so both lists are sorted and the check does not depend on the order
    // of the rows.
    std::sort(unmarked.begin(), unmarked.end());
    std::vector<std::string> expected{plain, null_mark};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(unmarked, expected);

    const std::string thumb_before = t::read_file(lib->thumb_path(plain));
    // An empty mask settles the question as false. It writes no mask file and leaves the thumbnail
    // byte for byte as it was.
    lib->mark_masked(plain, {});
    EXPECT_EQ(lib->_row(plain)->at("params"), R"({"masked": false})");
    EXPECT_EQ(t::read_file(lib->thumb_path(plain)), thumb_before);
    EXPECT_FALSE(std::filesystem::exists(lib->mask_path(plain)));

    lib->mark_masked(
        null_mark,
        t::encoded(t::solid(2, 4, {0}).join(t::solid(2, 4, {255}), VIPS_DIRECTION_HORIZONTAL), ".png"));
    // The null is replaced in place: masked stays ahead of s, and the other value is kept.
    EXPECT_EQ(lib->_row(null_mark)->at("params"), R"({"masked": true, "s": 1})");
    EXPECT_TRUE(std::filesystem::exists(lib->mask_path(null_mark)));
    // Both marks, true and false, take an item off the list, so nothing is offered twice.
    EXPECT_TRUE(lib->unmarked_generations().empty());

    // An id without an item is passed over quietly, even though "x" is no picture either.
    EXPECT_NO_THROW(lib->mark_masked("000000000000", "x"));
}

TEST_F(LibraryTest, PublicFormReadsTheRowAsTheGallerySeesIt) {
    // The row is in the database's form: favorite is a number and params may be null. The public
    // form turns them into true and {}, drops file and leaves out a null api_prompt even when it
    // is asked for.
    JsonObject row = obj(R"({"id": "abc", "created": 1.5, "kind": "upload", "file": "x/abc.png", "width": 2,
        "height": 3, "workflow_id": null, "workflow": null, "prompt": "p", "seed": null, "params": null,
        "api_prompt": null, "job_id": null, "favorite": 1})");
    EXPECT_EQ(
        dumps(Library::_public(row, true)),
        R"({"id": "abc", "created": 1.5, "kind": "upload", "width": 2, "height": 3, "workflow_id": null, )"
        R"("workflow": null, "prompt": "p", "seed": null, "job_id": null, "favorite": true, "params": {}})");
    row["api_prompt"] = R"({"1": 2})";
    EXPECT_TRUE(Library::_public(row, true).contains("api_prompt"));
    EXPECT_FALSE(Library::_public(row).contains("api_prompt"));
}

TEST_F(LibraryTest, KeepsItsItemsAcrossRestarts) {
    const JsonObject item = lib->add(t::rgb_png(8, 8), "generation", obj(R"({"prompt": "kept"})"));
    // The old library must be gone before the new one opens the folder. Assigning directly would
    // build the second while the first still held the database.
    lib.reset();
    lib = std::make_unique<Library>(dir.path());
    EXPECT_EQ(lib->get(std::string(item.at("id").as_string()))->at("prompt"), "kept");
}

}  // namespace
}  // namespace velmora::library
