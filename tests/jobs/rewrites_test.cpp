/*
 * Runs two graph rewrites directly on small hand-made graphs, without an engine or a job manager.
 * Both change the graph in place and note what they did in a second object, `resolved`, so the
 * tests check the two together. The first turns a partial-denoise sampler into one that runs the
 * tail of the full schedule; the second adds embedding words to the prompts. For both there are
 * also inputs that must come out exactly as they went in.
 */
#include "jobs/rewrites.hpp"

#include "core/py.hpp"

#include <gtest/gtest.h>

namespace velmora::jobs::test {
namespace {

// A graph of one sampler, "ks". Steps and denoise are Json so that a case can pass a real number
// or a link in place of the usual value. The links name nodes that are not in the graph, which is
// enough because the rewrite carries them over without following them.
JsonObject sampler_graph(Json steps, Json denoise, const char* cls = "KSampler") {
    JsonObject inputs{{"seed", 5},          {"steps", steps},          {"cfg", 4.5},           {"sampler_name", "euler"},
                      {"scheduler", "simple"}, {"denoise", denoise}, {"model", JsonArray{"m", 0}},
                      {"positive", JsonArray{"p", 0}}, {"negative", JsonArray{"n", 0}}, {"latent_image", JsonArray{"l", 0}}};
    return JsonObject{{"ks", JsonObject{{"class_type", cls}, {"inputs", inputs}}}};
}

// `run` is the number of steps carried out and `start` the first of them, so run + start equals
// steps in each case.
struct StepsCase {
    std::string_view name;
    std::int64_t steps;
    double denoise;
    std::int64_t run, start;
};
class InvokeSteps : public ::testing::TestWithParam<StepsCase> {};
TEST_P(InvokeSteps, RunsTheLastStepsOfTheWholeSchedule) {
    const auto& c = GetParam();
    JsonObject api = sampler_graph(c.steps, c.denoise), resolved;
    _invoke_steps(api, resolved);
    const JsonObject& node = api.at("ks").as_object();
    EXPECT_EQ(node.at("class_type"), "KSamplerAdvanced");
    const JsonObject& in = node.at("inputs").as_object();
    // Sampling enters the schedule late and goes to its end: 8 steps at 0.5 start at step 4 and
    // end at 8.
    EXPECT_EQ(in.at("start_at_step"), c.start);
    EXPECT_EQ(in.at("end_at_step"), c.steps);
    // The advanced node calls its seed input noise_seed and has no denoise; the start step takes
    // over that part.
    EXPECT_EQ(in.at("noise_seed"), 5);
    EXPECT_FALSE(in.contains("denoise"));
    EXPECT_EQ(node.at("_meta"), (JsonObject{{"title", "Sampler"}}));
    EXPECT_EQ(resolved.at("executed_steps"), c.run);
}
// The count is steps times denoise, rounded half to even: 2.5 gives 2, 3.5 gives 4 and 22.5 gives
// 22. At least one step is run, so 20 at 0.02 is 0.4, which rounds to 0 and is raised to 1,
// starting at 19.
INSTANTIATE_TEST_SUITE_P(Rewrites, InvokeSteps,
                         ::testing::Values(StepsCase{"half_of_8", 8, 0.5, 4, 4}, StepsCase{"half_of_5", 5, 0.5, 2, 3},
                                           StepsCase{"half_of_7", 7, 0.5, 4, 3},
                                           StepsCase{"three_quarters_of_30", 30, 0.75, 22, 8},
                                           StepsCase{"a_third_of_10", 10, 0.35, 4, 6},
                                           StepsCase{"tiny_denoise", 20, 0.02, 1, 19},
                                           StepsCase{"single_step", 1, 0.3, 1, 0}),
                         [](const auto& i) { return std::string(i.param.name); });

struct KeepCase {
    std::string_view name;
    JsonObject api;
};
class InvokeStepsKeeps : public ::testing::TestWithParam<KeepCase> {};
TEST_P(InvokeStepsKeeps, LeavesTheGraphAlone) {
    JsonObject api = GetParam().api, resolved;
    _invoke_steps(api, resolved);
    EXPECT_EQ(api, GetParam().api);
    EXPECT_FALSE(resolved.contains("executed_steps"));
}
// What does not qualify: a denoise of 0.999 or more, which counts as full, a denoise of zero, a
// linked value, steps given as a real number, and a node that is already advanced.
INSTANTIATE_TEST_SUITE_P(Rewrites, InvokeStepsKeeps,
                         ::testing::Values(KeepCase{"full", sampler_graph(20, 1.0)},
                                           KeepCase{"nearly_full", sampler_graph(20, 0.999)},
                                           KeepCase{"zero", sampler_graph(20, 0)},
                                           KeepCase{"linked_denoise", sampler_graph(20, JsonArray{"x", 0})},
                                           KeepCase{"real_steps", sampler_graph(20.0, 0.5)},
                                           KeepCase{"advanced", sampler_graph(20, 0.5, "KSamplerAdvanced")}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(Rewrites, QualifyingSamplerWithoutItsInputsFails) {
    JsonObject api = sampler_graph(8, 0.5), resolved;
    // Steps and denoise are those of the half_of_8 case, so the node qualifies and the missing
    // input alone causes the exception.
    erase_key(api.at("ks").at("inputs").as_object(), "latent_image");
    EXPECT_THROW(_invoke_steps(api, resolved), std::invalid_argument);
}

// The node ids "pos" and "neg" matter, as they are how the rewrite finds the two prompts.
JsonObject prompt_graph(std::string pos, std::string neg) {
    return JsonObject{
        {"pos", JsonObject{{"class_type", "CLIPTextEncode"}, {"inputs", JsonObject{{"text", pos}}}}},
        {"neg", JsonObject{{"class_type", "CLIPTextEncode"}, {"inputs", JsonObject{{"text", neg}}}}}};
}

// The three lists are the negative words, the positive words and the installed names. Wanted
// "easynegative" matches installed "Sub/EasyNegative" whatever its folder and case. The prompt
// already has it, so just badhandv4 is added, in front; positive words go at the end.
TEST(Sd15Negative, WordsGoAroundThePromptsOnce) {
    JsonObject api = prompt_graph("a cat", "ugly, EMBEDDING:Sub/EasyNegative"), resolved;
    _sd15_negative(api, resolved,
                   {{"easynegative", "badhandv4"}, {"detail"}, {"Sub/EasyNegative", "badhandv4", "detail"}});
    EXPECT_EQ(api.at("neg").at("inputs").at("text"), "embedding:badhandv4, ugly, EMBEDDING:Sub/EasyNegative");
    // The record names both embeddings in effect, the one the prompt already had included, and
    // spells them as installed.
    EXPECT_EQ(resolved.at("negative_embeddings"), "embedding:Sub/EasyNegative, embedding:badhandv4");
    EXPECT_EQ(api.at("pos").at("inputs").at("text"), "a cat, embedding:detail");
    EXPECT_EQ(resolved.at("positive_embeddings"), "embedding:detail");
}

TEST(Sd15Negative, EmptyPromptsGetTheWordsAlone) {
    JsonObject api = prompt_graph("", ""), resolved;
    _sd15_negative(api, resolved, {{"easynegative"}, {"detail"}, {"easynegative", "detail"}});
    // Joining to an empty prompt must leave no stray comma.
    EXPECT_EQ(api.at("neg").at("inputs").at("text"), "embedding:easynegative");
    EXPECT_EQ(api.at("pos").at("inputs").at("text"), "embedding:detail");
}

TEST(Sd15Negative, NothingInstalledOrNoPromptNodesChangesNothing) {
    JsonObject api = prompt_graph("a", "b"), resolved;
    // A wanted word that is not installed is skipped without an error.
    _sd15_negative(api, resolved, {{"easynegative"}, {}, {}});
    EXPECT_EQ(api, prompt_graph("a", "b"));
    EXPECT_TRUE(resolved.empty());
    // The class is right but the id is "6", so the node is not taken for a prompt even with the
    // embedding installed.
    JsonObject other{{"6", JsonObject{{"class_type", "CLIPTextEncode"}, {"inputs", JsonObject{{"text", "x"}}}}}};
    const JsonObject before = other;
    _sd15_negative(other, resolved, {{"easynegative"}, {}, {"easynegative"}});
    EXPECT_EQ(other, before);
    EXPECT_TRUE(resolved.empty());
}

}  // namespace
}  // namespace velmora::jobs::test
