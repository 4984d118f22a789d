/*
 * Checks the built-in embedding tables and the way chosen embeddings reach a prompt.
 * embedding_negative maps selected ids to installed names and yields a comma-separated word list,
 * which with_negative puts in front of a prompt; with_positive appends such a list at the end
 * instead.
 */
#include "catalog/embeddings.hpp"

#include "core/text.hpp"

#include <gtest/gtest.h>

#include <set>

namespace velmora::catalog {
namespace {

using Names = std::vector<std::string>;

TEST(EmbeddingTables, Rows) {
    ASSERT_EQ(NEGATIVE_EMBEDDINGS().size(), 9u);
    ASSERT_EQ(POSITIVE_EMBEDDINGS().size(), 3u);
    ASSERT_EQ(ALL_EMBEDDINGS().size(), 12u);
    EXPECT_EQ(ALL_EMBEDDINGS().front().id, "easynegative");
    EXPECT_EQ(ALL_EMBEDDINGS()[11].id, "HyperStylizeV6");
    std::set<std::string> lower_ids;
    for (const Embedding& e : ALL_EMBEDDINGS()) {
        SCOPED_TRACE(e.id);
        // Ids go in lower case, so two that differ only in case would shrink the set below twelve.
        // Installed names are matched without case, which would make such a pair
        // indistinguishable.
        lower_ids.insert(py_lower(e.id));
        EXPECT_EQ(e.file.folder, "embeddings");
        EXPECT_FALSE(e.file.gated);
        EXPECT_TRUE(e.file.name == e.id + ".pt" || e.file.name == e.id + ".safetensors");
        EXPECT_NE(e.label.find(" \u2014 "), std::string::npos);
    }
    EXPECT_EQ(lower_ids.size(), 12u);
}

TEST(EmbeddingWords, PicksInstalledInSelectedOrder) {
    struct Case {
        const char* name;
        Names selected, installed;
        const char* words;
    };
    // The output follows the order of selection and keeps the installed spelling with its folder.
    // Names are expected without an extension, so easynegative.safetensors finds nothing. When two
    // installed names share a base name the later one wins, and an id selected twice is written
    // twice.
    const Case cases[] = {
        {"subfolder", {"easynegative", "badhandv4"}, {"EasyNegative", "sd15/badhandv4"},
         "embedding:EasyNegative, embedding:sd15/badhandv4"},
        {"backslash", {"baddream"}, {"sub\\BadDream"}, "embedding:sub\\BadDream"},
        {"extension_kept", {"easynegative"}, {"easynegative.safetensors"}, ""},
        {"later_wins", {"easynegative"}, {"a/EasyNegative", "b/easynegative"}, "embedding:b/easynegative"},
        {"selected_order", {"badhandv4", "easynegative"}, {"easynegative", "badhandv4"},
         "embedding:badhandv4, embedding:easynegative"},
        {"none_selected", {}, {"easynegative"}, ""},
        {"none_installed", {"easynegative", "x"}, {"other"}, ""},
        {"twice", {"x", "x"}, {"X"}, "embedding:X, embedding:X"},
    };
    for (const Case& c : cases) EXPECT_EQ(embedding_negative(c.selected, c.installed), c.words) << c.name;
}

// Words already in the prompt, compared without case, are skipped, and a list holding only
// separators leaves the prompt as it was.
TEST(EmbeddingWords, PutIntoPrompts) {
    EXPECT_EQ(with_negative("ugly", "embedding:EasyNegative, embedding:badhandv4"),
              "embedding:EasyNegative, embedding:badhandv4, ugly");
    EXPECT_EQ(with_positive("a cat", "embedding:epiCRealism"), "a cat, embedding:epiCRealism");
    EXPECT_EQ(with_positive("a cat, EMBEDDING:EPICREALISM", "embedding:epiCRealism"), "a cat, EMBEDDING:EPICREALISM");
    EXPECT_EQ(with_negative("", "x, y"), "x, y");
    EXPECT_EQ(with_positive("", "x"), "x");
    EXPECT_EQ(with_negative("ugly", ""), "ugly");
    EXPECT_EQ(with_negative("ugly", " , "), "ugly");
    EXPECT_EQ(with_negative("embedding:easynegative2", "embedding:easynegative"), "embedding:easynegative2");
    EXPECT_EQ(with_positive("", "x, x"), "x, x");
    // The words are split at commas and trimmed, but the space inside "b c" stays. Applying the
    // same list again must change nothing, so that repeated calls do not make the prompt grow.
    const std::string once = with_negative("ugly", "a,  b c ");
    EXPECT_EQ(once, "a, b c, ugly");
    EXPECT_EQ(with_negative(once, "a,  b c "), once);
}

}  // namespace
}  // namespace velmora::catalog
