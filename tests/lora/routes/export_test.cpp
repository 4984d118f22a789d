// The export: numbered pairs in the set's order, flat or in the kohya
// folder, streamed as a stored ZIP with UTF-8 names and named after the
// dataset; captions on one line behind the trigger word, no caption file
// for a picture without one; and its refusals.
#include "lora/routes/lora_routes_fixture.hpp"

#include "support/zip_read.hpp"

namespace velmora::lora {
namespace {

using namespace testing;
using velmora::testing::read_zip;

// Assembles a little-endian number from the highest byte down, so the bytes 14 00 read with bytes
// = 2 give 0 and then 0x14, which is 20. The cast to unsigned char keeps a byte of 0x80 or more
// from being sign-extended over the bits already gathered. at() throws on an offset past the end,
// so a cut-off archive fails the test instead of reading stray memory.
std::uint32_t le(const std::string& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(at + std::size_t(i)));
    return v;
}

// The general purpose flags of every entry, from the central directory and
// from each entry's local header, with its name.
std::vector<std::pair<std::string, std::uint32_t>> entry_flags(const std::string& zip) {
    // The end record closes the archive, so the search runs backwards. It leads to the central
    // directory: the entry count is at offset 10 and the directory's position at offset 16.
    const std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    std::vector<std::pair<std::string, std::uint32_t>> out;
    std::size_t at = le(zip, end + 16, 4);
    for (std::uint32_t n = le(zip, end + 10, 2); n > 0; --n) {
        const std::uint32_t name_len = le(zip, at + 28, 2);
        const std::string name = zip.substr(at + 46, name_len);
        // Each central record points back to its entry's local header, which keeps its own copy of
        // the flags at offset 6 rather than 8. Both copies are collected, since a reader may look
        // at either one.
        const std::uint32_t local = le(zip, at + 42, 4);
        out.emplace_back(name, le(zip, at + 8, 2));
        out.emplace_back(name + " (local)", le(zip, local + 6, 2));
        // A central record is 46 fixed bytes followed by the name, the extra field and the
        // comment. All three lengths must be added to land on the next record: "0001.png" with
        // neither extra field nor comment moves on by 54.
        at += 46 + name_len + le(zip, at + 30, 2) + le(zip, at + 32, 2);
    }
    return out;
}

// The query is appended to the export's address, and the folder is the prefix expected before
// every entry name, with its slash, or empty for the flat layout.
struct ExportCase {
    std::string_view name;
    std::string query;
    std::string folder;
};
class Export : public LoraRoutesTest, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(Export, PairsInOrderWithTheTriggerOnOneLine) {
    // The names are out of alphabetical order, so numbering by file name instead of upload order
    // would fail the comparison below.
    const auto ids = upload({{"files", "b.png", picture(5, 4)},
                             {"files", "a.png", picture(4, 4)},
                             {"files", "c.png", picture(3, 4)}});
    // The first caption ends up as "ohwx, кот на окне, и солнце": the line break turns into a
    // comma and a space, and the trailing comma and blank lines go. The second picture gets no
    // caption, hence X-Uncaptioned of 1 and no 0002.txt. The third already starts with the trigger
    // in capitals, so it isn't added again.
    ASSERT_EQ(json("PATCH", "/api/lora",
                   JsonObject{{"trigger", "ohwx"},
                              {"class_word", "ведьма"},
                              {"captions", JsonObject{{ids[0], "кот на окне\r\nи солнце,\n\n"},
                                                      {ids[2], "OHWX, a cat"}}}})
                  .status,
              200);
    const Reply r = call("GET", "/api/lora/export" + GetParam().query);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type").value_or(""), "application/zip");
    EXPECT_EQ(r.header("X-Uncaptioned").value_or(""), "1");
    const std::string& f = GetParam().folder;
    const std::vector<velmora::testing::ZipEntry> expected{{f + "0001.png", read_file(*store.file(ids[0]))},
                                                           {f + "0001.txt", "ohwx, кот на окне, и солнце"},
                                                           {f + "0002.png", read_file(*store.file(ids[1]))},
                                                           {f + "0003.png", read_file(*store.file(ids[2]))},
                                                           {f + "0003.txt", "OHWX, a cat"}};
    // Vectors compare element by element, so this fixes the order of the entries as well as their
    // names and bytes.
    EXPECT_EQ(read_zip(r.body, true), expected);
    EXPECT_EQ(read_zip(r.body, false), expected);
    // 0x800 is the flag that marks an entry name as UTF-8. It is expected on plain ASCII names
    // too, as in the flat case.
    for (const auto& [name, flags] : entry_flags(r.body)) EXPECT_EQ(flags & 0x800u, 0x800u) << name;
}

// The folder is the repeat count, an underscore, then the trigger and the class word. Without a
// repeats value the count is 10.
INSTANTIATE_TEST_SUITE_P(
    Lora, Export,
    ::testing::Values(ExportCase{"flat", "", ""}, ExportCase{"kohya", "?layout=kohya", "10_ohwx ведьма/"},
                      ExportCase{"kohya_repeats", "?layout=kohya&repeats=3", "3_ohwx ведьма/"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(LoraRoutesTest, AnEmptySetOrABadQueryIsRefused) {
    const Reply empty = call("GET", "/api/lora/export");
    EXPECT_EQ(empty.status, 422);
    EXPECT_EQ(empty.body, R"({"detail":"В датасете нет картинок","code":"dataset_empty","params":{}})");
    // With a picture in the set, the refusals below can only come from the query.
    upload({{"files", "a.png", picture(4, 4)}});
    // The loop variable is a std::string because two character pointers could not be joined with +
    // in the call.
    for (const std::string q : {"?layout=folders", "?repeats=0", "?repeats=x", "?require_captions=maybe"})
        EXPECT_EQ(call("GET", "/api/lora/export" + q).status, 422) << q;
}

TEST_F(LoraRoutesTest, RequiredCaptionsRefuseAnUncaptionedSetInWords) {
    const auto ids = upload({{"files", "a.png", picture(4, 4)}, {"files", "b.png", picture(4, 4)}});
    ASSERT_EQ(json("PATCH", "/api/lora", JsonObject{{"captions", JsonObject{{ids[0], "a cat"}}}}).status,
              200);
    const Reply refused = call("GET", "/api/lora/export?require_captions=1");
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(body_json(refused).at("detail").as_string(),
              "Без подписи 1 из 2 картинок: подпишите их или выгрузите без require_captions");
    // This PATCH names the second picture only. The count of 0 below therefore also shows that the
    // first caption survived it.
    ASSERT_EQ(json("PATCH", "/api/lora", JsonObject{{"captions", JsonObject{{ids[1], "a dog"}}}}).status,
              200);
    const Reply r = call("GET", "/api/lora/export?require_captions=1");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("X-Uncaptioned").value_or(""), "0");
}

struct NameCase {
    std::string_view name;
    JsonObject settings;
    std::string file;  // settings.export_file
    std::string disposition;
};
class ExportName : public LoraRoutesTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ExportName, IsTheDatasetsMadeSafe) {
    upload({{"files", "a.png", picture(4, 4)}});
    ASSERT_EQ(json("PATCH", "/api/lora", GetParam().settings).status, 200);
    // The name is checked twice: as plain text in the settings and in its encoded form in the
    // download header.
    EXPECT_EQ(body_json(call("GET", "/api/lora")).at("settings").at("export_file").as_string(),
              GetParam().file);
    EXPECT_EQ(call("GET", "/api/lora/export").header("Content-Disposition").value_or(""),
              GetParam().disposition);
}

// A set name wins over the trigger and class word, and lora-dataset.zip is the last resort. In
// "Ведьма: v2?" the colon and question mark become underscores; as the result is not ASCII,
// filename falls back to lora-dataset.zip while filename* carries the UTF-8 bytes percent-encoded.
// "CON." loses its dot and gains an underscore, because CON is a reserved device name on Windows.
INSTANTIATE_TEST_SUITE_P(
    Lora, ExportName,
    ::testing::Values(
        NameCase{"fallback", JsonObject{}, "lora-dataset.zip",
                 R"(attachment; filename="lora-dataset.zip"; filename*=UTF-8''lora-dataset.zip)"},
        NameCase{"words", JsonObject{{"trigger", "ohwx"}, {"class_word", "cat"}}, "ohwx cat.zip",
                 R"(attachment; filename="ohwx cat.zip"; filename*=UTF-8''ohwx%20cat.zip)"},
        NameCase{"name_first", JsonObject{{"name", "Ведьма: v2?"}, {"trigger", "ohwx"}}, "Ведьма_ v2_.zip",
                 "attachment; filename=\"lora-dataset.zip\"; "
                 "filename*=UTF-8''%D0%92%D0%B5%D0%B4%D1%8C%D0%BC%D0%B0_%20v2_.zip"},
        NameCase{"device_name", JsonObject{{"name", "CON."}}, "_CON.zip",
                 R"(attachment; filename="_CON.zip"; filename*=UTF-8''_CON.zip)"}),
    [](const auto& i) { return std::string(i.param.name); });

// With neither trigger nor class word, the part after the repeat count falls back to "dataset"
// instead of staying empty.
TEST_F(LoraRoutesTest, KohyaWithoutWordsUsesAPlainFolderName) {
    upload({{"files", "a.png", picture(4, 4)}});
    const auto entries = read_zip(call("GET", "/api/lora/export?layout=kohya").body, true);
    EXPECT_EQ(entries.at(0).name, "10_dataset/0001.png");
}

}  // namespace
}  // namespace velmora::lora
