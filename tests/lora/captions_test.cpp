// The trigger word in front of a caption, and the rules an agent is given.
#include "lora/captions.hpp"

#include <gtest/gtest.h>

namespace velmora::lora {
namespace {

// The name becomes the end of the test's name, where GoogleTest takes only letters, digits and
// underscores.
struct TriggerCase {
    std::string_view name;
    std::string caption;
    std::string trigger;
    std::string out;
};
class WithTrigger : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(WithTrigger, PutsTheWordInFrontOnce) {
    EXPECT_EQ(with_trigger(GetParam().caption, GetParam().trigger), GetParam().out);
}

// A trigger counts as present when the caption opens with it as a whole word in either case, and
// the caption then keeps its own spelling: "OHWX cat" stays, while "ohwxy cat" gets "ohwx, " in
// front. Blanks around the caption are trimmed even without a trigger, and an empty caption gives
// the bare trigger with no comma.
INSTANTIATE_TEST_SUITE_P(Lora, WithTrigger,
                         ::testing::Values(TriggerCase{"missing", " a cat ", "ohwx", "ohwx, a cat"},
                                           TriggerCase{"present", "ohwx, a cat", "ohwx", "ohwx, a cat"},
                                           TriggerCase{"other_case", "OHWX cat", "ohwx", "OHWX cat"},
                                           TriggerCase{"alone", "ohwx", "ohwx", "ohwx"},
                                           TriggerCase{"longer_word_is_not_it", "ohwxy cat", "ohwx",
                                                       "ohwx, ohwxy cat"},
                                           TriggerCase{"cyrillic", "Кот", "тег", "тег, Кот"},
                                           TriggerCase{"empty_caption", "", "ohwx", "ohwx"},
                                           TriggerCase{"no_trigger", " a cat ", "", "a cat"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(CaptionRules, NameTheWordsTheStyleAndTheExtraRules) {
    const std::string rules = caption_rules(JsonObject{{"trigger", "ohwx"},
                                                       {"class_word", "cat"},
                                                       {"caption_style", "tags"},
                                                       {"caption_template", "never mention the collar"}});
    // The rules are prose, so only fragments are compared. The "2000 characters" comes from no
    // setting passed in: the rules state that limit themselves, and a change to it has to be made
    // here too.
    for (const std::string part : {"\"ohwx\"", "\"cat\"", "comma-separated tags", "2000 characters",
                                   "Further rules: never mention the collar"})
        EXPECT_NE(rules.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace velmora::lora
