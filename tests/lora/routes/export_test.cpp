// The export: numbered pairs in the set's order, flat or in the kohya
// folder, streamed as a stored ZIP; and its refusals.
#include "lora/routes/lora_routes_fixture.hpp"

#include "support/zip_read.hpp"

namespace velmora::lora {
namespace {

using namespace testing;
using velmora::testing::read_zip;

struct ExportCase {
    std::string_view name;
    std::string query;
    std::string folder;
};
class Export : public LoraRoutesTest, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(Export, NamesAndCaptionsInOrder) {
    const auto ids = upload({{"files", "b.png", picture(5, 4)}, {"files", "a.png", picture(4, 4)}});
    ASSERT_EQ(json("PATCH", "/api/lora",
                   JsonObject{{"trigger", "ohwx"},
                              {"class_word", "cat"},
                              {"captions", JsonObject{{ids[0], "ohwx, кот на окне"}}}})
                  .status,
              200);
    const Reply r = call("GET", "/api/lora/export" + GetParam().query);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type").value_or(""), "application/zip");
    const std::string& f = GetParam().folder;
    const std::vector<velmora::testing::ZipEntry> expected{{f + "0001.png", read_file(*store.file(ids[0]))},
                                                           {f + "0001.txt", "ohwx, кот на окне"},
                                                           {f + "0002.png", read_file(*store.file(ids[1]))},
                                                           {f + "0002.txt", ""}};
    EXPECT_EQ(read_zip(r.body, true), expected);
    EXPECT_EQ(read_zip(r.body, false), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lora, Export,
    ::testing::Values(ExportCase{"flat", "", ""}, ExportCase{"kohya", "?layout=kohya", "10_ohwx cat/"},
                      ExportCase{"kohya_repeats", "?layout=kohya&repeats=3", "3_ohwx cat/"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(LoraRoutesTest, AnEmptySetOrABadQueryIsRefused) {
    const Reply empty = call("GET", "/api/lora/export");
    EXPECT_EQ(empty.status, 422);
    EXPECT_EQ(empty.body, R"({"detail":"В датасете нет картинок"})");
    upload({{"files", "a.png", picture(4, 4)}});
    for (const std::string q : {"?layout=folders", "?repeats=0", "?repeats=x"})
        EXPECT_EQ(call("GET", "/api/lora/export" + q).status, 422) << q;
}

TEST_F(LoraRoutesTest, KohyaWithoutWordsUsesAPlainFolderName) {
    upload({{"files", "a.png", picture(4, 4)}});
    const auto entries = read_zip(call("GET", "/api/lora/export?layout=kohya").body, true);
    EXPECT_EQ(entries.at(0).name, "10_dataset/0001.png");
}

}  // namespace
}  // namespace velmora::lora
