// The naming hash, the Id test, texture-document ownership, picture paths
// and the rewriting of tile references.
#include "fixture.hpp"
#include "projects/names.hpp"

namespace velmora::projects::testing {
namespace {

// Checks the naming rules that tie files and documents to a project. Three tables of cases feed
// one parameterized test each, for the hash, the id test and the ownership of texture documents.
// Picture paths, which combine the id test with the hash, run on the project fixture, while the
// rewriting of tile references works on plain JSON values.
struct HashCase {
    // `name` becomes part of the test's name, for which gtest accepts ASCII letters, digits and
    // underscores, without repeats in a table.
    std::string_view name, text, hash;
};
class Fnv : public ::testing::TestWithParam<HashCase> {};
TEST_P(Fnv, HashesCodePoints) {
    EXPECT_EQ(_fnv1a_36(GetParam().text), GetParam().hash);
}
// Pictures and texture documents are stored under these hashes, so a changed result would leave
// existing files unfound.
INSTANTIATE_TEST_SUITE_P(
    Names, Fnv,
    ::testing::Values(HashCase{"abc", "abc", "7aigaz"}, HashCase{"empty", "", "ztntfp"},
                      // 1078 is XORed in whole, not the two UTF-8 bytes.
                      HashCase{"cyrillic", "ж", "e5o7m1"},
                      // One code point (128512), not two UTF-16 units.
                      HashCase{"astral", "\U0001F600", "1r2uqn"},
                      // Hashes to 4294967295 and to 0.
                      HashCase{"largest", "\u414F\U000C965B", "1z141z3"}, HashCase{"zero", "\u0105\U000AC240", "0"}),
    [](const auto& i) { return std::string(i.param.name); });

struct IdCase {
    std::string_view name, id;
    bool ok;
};
class IdTest : public ::testing::TestWithParam<IdCase> {};
TEST_P(IdTest, Decides) {
    EXPECT_EQ(id_ok(GetParam().id), GetParam().ok);
}
// Letters and digits pass in other scripts too, and hyphens pass beside them but not alone:
// "abc-123" is an id, "---" is not. The underscore is refused, which keeps the parts of a picture
// name such as w_aa_h1.png apart. Broken UTF-8 gives false, not an exception.
INSTANTIATE_TEST_SUITE_P(Names, IdTest,
                         ::testing::Values(IdCase{"hex", "0123456789", true}, IdCase{"hyphen", "abc-123", true},
                                           IdCase{"main", "main", true}, IdCase{"cyrillic", "проект1", true},
                                           IdCase{"arabic_digits", "\u0661\u0662", true}, IdCase{"empty", "", false},
                                           IdCase{"only_hyphens", "---", false}, IdCase{"slash", "a/b", false},
                                           IdCase{"dot", "a.b", false}, IdCase{"blank", "a b", false},
                                           IdCase{"parent", "..", false}, IdCase{"star", "a*", false},
                                           IdCase{"underscore", "a_b", false}, IdCase{"bad_utf8", "a\xff", false}),
                         [](const auto& i) { return std::string(i.param.name); });

struct UvCase {
    std::string_view name, project;
    // Compared as a list, so the result must keep the order of `docs`.
    std::vector<std::string> owned;
};
class UvDocs : public ::testing::TestWithParam<UvCase> {};
TEST_P(UvDocs, Owns) {
    const std::vector<std::string> docs = {"canvas", "uv", "uv~ab", "uv~p1~ab", "canvas~p1", "uv~p12~cd"};
    EXPECT_EQ(_uv_docs_for(j(GetParam().project), docs), GetParam().owned);
}
// The plain "canvas" project owns "uv" and names with one tilde; "canvas~p1" owns those starting
// with "uv~p1~". The second tilde matters: without it p1 would also claim uv~p12~cd. A `doc` that
// is missing, empty or not a string owns nothing and raises no error.
INSTANTIATE_TEST_SUITE_P(
    Names, UvDocs,
    ::testing::Values(UvCase{"first", R"({"doc": "canvas"})", {"uv", "uv~ab"}},
                      UvCase{"other", R"({"doc": "canvas~p1"})", {"uv~p1~ab"}},
                      UvCase{"longer_id", R"({"doc": "canvas~p12"})", {"uv~p12~cd"}},
                      UvCase{"missing", R"({})", {}}, UvCase{"null", R"({"doc": null})", {}},
                      UvCase{"empty", R"({"doc": ""})", {}}, UvCase{"number", R"({"doc": 3})", {}},
                      UvCase{"bare_tilde", R"({"doc": "canvas~"})", {}}),
    [](const auto& i) { return std::string(i.param.name); });

class Paths : public ProjectsTest {};

TEST_F(Paths, PicturePathsPassTheIdTest) {
    EXPECT_EQ(projects->thumb_path("abc-123"), projects->thumbs / "abc-123.png");
    EXPECT_EQ(projects->thumb_path("../x"), std::nullopt);
    // 7aigaz is the hash of "abc" from the table above.
    EXPECT_EQ(projects->work_thumb_path("main", "abc"), projects->thumbs / "w_main_7aigaz.png");
    // The empty text does have a hash, so an empty work key has to be refused before hashing.
    EXPECT_EQ(projects->work_thumb_path("main", ""), std::nullopt);
    EXPECT_EQ(projects->work_thumb_path("a*", "abc"), std::nullopt);
}

TEST(RewriteRefs, RewritesOnlyPairsOfTheDocument) {
    // Of the four entries one changes. "canvas~q:t2" belongs to another document although it
    // starts with "canvas", the third has three elements, and the last is a bare string.
    const Json meta = j(R"({"layers": [{"tiles": [[3, "canvas:t1"], [4, "canvas~q:t2"], [5, "canvas:t3", "x"], "canvas:t4"]}]})");
    auto [out, found] = _rewrite_doc_refs(meta, "canvas", "canvas~dup");
    EXPECT_EQ(out, j(R"({"layers": [{"tiles": [[3, "canvas~dup:t1"], [4, "canvas~q:t2"], [5, "canvas:t3", "x"], "canvas:t4"]}]})"));
    // The set holds the old key, not the rewritten one.
    EXPECT_EQ(found, (std::set<std::string>{"canvas:t1"}));
    EXPECT_EQ(meta.at("layers").at(0).at("tiles").at(0).at(1), "canvas:t1");  // the given meta stays
}

TEST(RewriteRefs, WalksEverySlotAndSkipsOddShapes) {
    // Tile pairs sit in layers, in the mask, in the history's own layers and in undo and redo
    // steps, where a "group" step nests further steps. The 7, the 5 and the "x" values check that
    // odd entries are passed over without an error.
    const Json meta = j(R"({
        "layers": [7, {"tiles": [[0, "d:a"]]}, {"tiles": "x"}],
        "mask": {"tiles": [[0, "d:m"]]},
        "history": {"layers": [{"tiles": [[0, "d:h"]]}],
                    "undo": [{"t": "tiles", "before": [[0, "d:b"]], "after": [[0, "d:c"]]},
                             {"t": "group", "steps": [{"t": "tiles", "after": [[0, "d:g"]]}, 5]},
                             {"t": "other", "before": [[0, "d:no"]]}, "x"],
                    "redo": [{"t": "tiles", "before": [[0, "d:r"]]}]}})");
    auto [out, found] = _rewrite_doc_refs(meta, "d", "e");
    // Seven of the eight keys are found; "d:no" is left out because its step is of type "other".
    EXPECT_EQ(found, (std::set<std::string>{"d:a", "d:b", "d:c", "d:g", "d:h", "d:m", "d:r"}));
    EXPECT_EQ(out.at("history").at("undo").at(2).at("before").at(0).at(1), "d:no");
    EXPECT_EQ(out.at("history").at("undo").at(1).at("steps").at(0).at("after").at(0).at(1), "e:g");
    // A `layers` that is not a list is left alone.
    EXPECT_TRUE(_rewrite_doc_refs(j(R"({"layers": {"tiles": [[0, "d:a"]]}})"), "d", "e").second.empty());
}

}  // namespace
}  // namespace velmora::projects::testing
