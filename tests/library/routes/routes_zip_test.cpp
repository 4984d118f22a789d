/*
 * Checks the zip download route and, on its own, the ZipWriter class. The route tests store
 * pictures through the fixture, post their ids as JSON, and compare the unpacked reply with the
 * bytes on disk. The writer test calls ZipWriter directly and joins the pieces that take() hands
 * out, in the order they come. Both sides unpack with read_zip, so an archive counts as right when
 * its entries come back with the same names, data and order.
 */
#include "library/routes/routes_fixture.hpp"
#include "library/routes/zip_writer.hpp"

#include "support/zip_read.hpp"

namespace velmora::library {
namespace {

namespace t = testing;
using t::Reply;
using t::RoutesTest;

using Entry = velmora::testing::ZipEntry;
using velmora::testing::read_zip;

class ZipDownload : public RoutesTest {
protected:
    // Takes the body as raw text, so a test can also send shapes that zip_ids() cannot build.
    Reply zip(std::string body) {
        return call("POST", "/api/library/download-zip", t::JSON_BODY, std::move(body));
    }
    Reply zip_ids(const std::vector<std::string>& ids) {
        JsonArray a;
        for (const auto& id : ids) a.emplace_back(id);
        return zip(dumps_compact(JsonObject{{"ids", a}}));
    }
    // The id must have a path in the library: the result is dereferenced unchecked.
    std::string file_of(const std::string& id) { return t::read_file(*lib.path(id)); }
};

TEST_F(ZipDownload, PacksTheStoredFilesNumberedByPosition) {
    const std::string a = add(5, 5), c = add(7, 3);
    // The unknown id in the middle is left out but still uses up position 2, so the entries are
    // numbered 01 and 03, while the download's name counts the 2 files packed. The blanks around
    // the third id do not stop it from being found.
    const Reply r = zip_ids({a, "0123456789ab", " " + c + "\t"});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/zip");
    EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"velmora-gallery-2.zip\"");
    const std::vector<Entry> expected{{"01_velmora_" + a + ".png", file_of(a)},
                                      {"03_velmora_" + c + ".png", file_of(c)}};
    EXPECT_EQ(read_zip(r.body, true), expected);
    EXPECT_EQ(read_zip(r.body, false), expected);
}

TEST_F(ZipDownload, KeepsRepetitionsAndStopsAtFiveHundred) {
    const std::string a = add();
    const Reply twice = zip_ids({a, a});
    ASSERT_EQ(twice.status, 200);
    const auto two = read_zip(twice.body, true);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].name, "02_velmora_" + a + ".png");
    EXPECT_EQ(two[0].data, two[1].data);

    // A selection of 600 is cut to 500, not refused. Numbers have at least two digits and widen
    // when needed, so entries[99] starts with 100.
    const Reply many = zip_ids(std::vector<std::string>(600, a));
    ASSERT_EQ(many.status, 200);
    EXPECT_EQ(many.header("Content-Disposition"), "attachment; filename=\"velmora-gallery-500.zip\"");
    const auto entries = read_zip(many.body, true);
    ASSERT_EQ(entries.size(), 500u);
    EXPECT_EQ(entries[99].name, "100_velmora_" + a + ".png");
    EXPECT_EQ(entries.back().name, "500_velmora_" + a + ".png");
}

TEST_F(ZipDownload, RefusesWhenNothingIsSelectedOrFound) {
    // Numbers, nulls, blank strings and nested values do not count as ids, so a list of nothing
    // else is an empty selection, as is a string in place of the list.
    for (const std::string body :
         {R"({})", R"({"ids": []})", R"({"ids": "abc"})", R"({"ids": [1, null, "  ", [], {}]})"})
        EXPECT_EQ(zip(body).body, R"({"detail":"No items selected","code":"no_items_selected","params":{}})")
            << body;
    EXPECT_EQ(zip(R"({"ids": []})").status, 400);
    const std::string gone = add();
    // Only the file goes, not through the library, so this is an id whose picture is missing from
    // disk.
    std::filesystem::remove(*lib.path(gone));
    const Reply missing = zip_ids({gone, "0123456789ab"});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"detail":"No files found","code":"no_files_found","params":{}})");
    // Valid JSON that is no object gets 422, not the 400 of an empty selection.
    EXPECT_EQ(zip("[1]").status, 422);
}

TEST(ZipWriter, ArchivesAreReadableWhateverTheirPieces) {
    ZipWriter zip;
    std::string out;
    zip.begin_entry("empty.bin", 0, 0);
    zip.end_entry();
    // 3 MiB is 3,145,728 bytes, so the loop below makes 32 writes, the last one of 45,728 bytes.
    const std::string big(3 << 20, 'q');
    zip.begin_entry("big.bin", big.size(), 1700000000);
    for (std::size_t at = 0; at < big.size(); at += 100000)
        zip.write(std::string_view(big).substr(at, 100000));
    zip.end_entry();
    out += zip.take();
    zip.finish();
    out += zip.take();
    EXPECT_EQ(read_zip(out, true), (std::vector<Entry>{{"empty.bin", ""}, {"big.bin", big}}));
    // Stored, not compressed.
    EXPECT_GT(out.size(), big.size());
}

}  // namespace
}  // namespace velmora::library
