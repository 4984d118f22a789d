/*
 * Checks how the texts of idea and live requests become typed values, and which of them are
 * refused. Absent fields take defaults, and numbers may arrive as texts. The two readers differ on
 * text that is not JSON: the idea reader refuses it with status 400, the live reader falls back to
 * its defaults. Values that cannot be read as numbers end in an HttpError with status 400, which
 * the tests catch and examine.
 */
#include "fast/routes/payload.hpp"
#include "net/http_error.hpp"

#include <gtest/gtest.h>

namespace velmora::fast {
namespace {

struct IdeaCase {
    std::string_view name;
    std::string_view text;
    std::string prompt;
    std::int64_t width, height, count;
    double denoise;
};

class IdeaReading : public ::testing::TestWithParam<IdeaCase> {};

TEST_P(IdeaReading, TakesDefaults) {
    const auto& c = GetParam();
    const IdeaPayload p = read_idea_payload(c.text);
    EXPECT_EQ(p.prompt, c.prompt);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    EXPECT_EQ(p.count, c.count);
    EXPECT_DOUBLE_EQ(p.denoise, c.denoise);
}

// Zero counts as absent for width, height and count, but a denoise of 0 is kept; only null or a
// missing field gives 0.4. Fractions are cut, so 768.9 becomes 768. The reader does not limit the
// count: -3 and 20 pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Fast, IdeaReading,
    ::testing::Values(IdeaCase{"empty_text", "", "", 512, 512, 4, 0.4},
                      IdeaCase{"zeros_and_nulls", R"({"prompt": 0, "width": 0, "height": null, "count": 0, "denoise": 0})", "",
                               512, 512, 4, 0.0},
                      IdeaCase{"numbers_as_texts", R"({"prompt": 12, "width": "1024", "height": 768.9, "count": "-3", "denoise": "0.5"})",
                               "12", 1024, 768, -3, 0.5},
                      IdeaCase{"null_denoise", R"({"denoise": null, "count": 20})", "", 512, 512, 20, 0.4}),
    [](const auto& i) { return std::string(i.param.name); });

class IdeaRefusal : public ::testing::TestWithParam<std::string_view> {};

TEST_P(IdeaRefusal, Answers400) {
    try {
        read_idea_payload(GetParam());
        // Reached only when the reader did not throw, so a payload accepted by mistake cannot pass
        // silently.
        FAIL() << "accepted";
    } catch (const net::HttpError& e) {
        EXPECT_EQ(e.status(), 400);
        EXPECT_EQ(e.detail(), Json("Invalid payload"));
    }
}

// No name generator is given, as these texts are not valid test names; the cases are numbered
// instead.
INSTANTIATE_TEST_SUITE_P(Fast, IdeaRefusal,
                         ::testing::Values("not json", "[1, 2]", R"({"width": "wide"})", R"({"count": [1]})",
                                           R"({"denoise": "much"})"));

TEST(FastLivePayload, ReadsDefaultsAndRawSizes) {
    LivePayload p = read_live_payload("not json");
    EXPECT_EQ(p.prompt, "");
    EXPECT_DOUBLE_EQ(p.strength, 0.65);
    EXPECT_EQ(p.seed, 1);
    EXPECT_FALSE(p.raw);
    // Unlike denoise in the idea payload, a strength of 0 falls back to 0.65, and a seed of 0
    // becomes 1. The raw sizes convert 4.7 to 4 and "2" to 2.
    p = read_live_payload(R"({"prompt": "a cat", "strength": 0, "seed": 0, "raw": {"w": 4.7, "h": "2", "mw": 1, "mh": 1}})");
    EXPECT_EQ(p.prompt, "a cat");
    EXPECT_DOUBLE_EQ(p.strength, 0.65);
    EXPECT_EQ(p.seed, 1);
    // The checks below dereference p.raw, so the test must stop here if it is empty.
    ASSERT_TRUE(p.raw);
    EXPECT_EQ(p.raw->w, 4);
    EXPECT_EQ(p.raw->h, 2);
}

TEST(FastLivePayload, RefusesUnreadableRawSizes) {
    // The three texts stand for a missing size, a text that is no number and a null; in a raw
    // image none of them is replaced by a default.
    for (const std::string_view text : {R"({"raw": {"w": 4, "h": 2, "mw": 4}})", R"({"raw": {"w": 4, "h": "x", "mw": 4, "mh": 2}})",
                                        R"({"raw": {"w": null, "h": 2, "mw": 4, "mh": 2}})"}) {
        try {
            read_live_payload(text);
            // Records the accepted text and lets the loop go on to the remaining ones.
            ADD_FAILURE() << text;
        } catch (const net::HttpError& e) {
            EXPECT_EQ(e.status(), 400);
            // Only the beginning is compared, because the rest of the message depends on what
            // could not be read.
            EXPECT_TRUE(e.detail().as_string().starts_with("bad raw image: ")) << e.detail();
        }
    }
}

}  // namespace
}  // namespace velmora::fast
