/*
 * Checks how samplers are recognised in a prompt and what can be found by walking up from them.
 * Recognition goes by input names and catalogue outputs. From a sampler the tests follow the
 * latent back to the earliest sampler, collect the helper nodes linked to it, and ask whether one
 * node lies upstream of another, with or without a decoder or sampler in between. The graphs
 * contain links to nodes that don't exist, and the walks have to pass over those quietly.
 */
#include <gtest/gtest.h>

#include "workflows/analyze/builders.hpp"
#include "workflows/analyze/lineage.hpp"
#include "workflows/analyze/samplers.hpp"

namespace velmora::analyze::testing {
namespace {

using detail::_earliest_latent_sampler;
using detail::_is_sampler;
using detail::_is_vae_decode;
using detail::_sampler_cluster;
using detail::_upstream;
using detail::_upstream_image;

// One row: the node's inputs and its class's outputs as JSON text, and whether the node should
// count as a sampler.
struct SamplerCase {
    std::string name;
    std::string inputs;
    std::string outputs;  // "none" leaves the class out of the catalogue
    bool sampler;
};
void PrintTo(const SamplerCase& c, std::ostream* os) {
    *os << c.name;
}

class IsSampler : public ::testing::TestWithParam<SamplerCase> {};

TEST_P(IsSampler, ByInputNamesAndLatentOutput) {
    JsonObject info;
    // The catalogue entry holds outputs only, so the input names must be taken from the node in
    // the prompt and not from the catalogue.
    if (GetParam().outputs != "none") info["S"] = JsonObject{{"output", parse(GetParam().outputs)}};
    PromptBuilder b;
    b.node("1", "S", parse(GetParam().inputs).as_object());
    EXPECT_EQ(_is_sampler(GraphView(b.prompt(), info), "1"), GetParam().sampler);
}

// A node qualifies with latent_image plus either positive or guider, and a LATENT among its
// outputs at any position. A negative input alone isn't enough. The literal 0 for latent_image
// still counts, so the input's presence matters and not its link. An unknown class has no outputs
// to check and fails.
INSTANTIATE_TEST_SUITE_P(
    Samplers, IsSampler,
    ::testing::Values(
        SamplerCase{"positive_latent", R"({"latent_image": ["4", 0], "positive": ["2", 0]})", R"(["LATENT"])",
                    true},
        SamplerCase{"no_latent_output", R"({"latent_image": ["4", 0], "positive": ["2", 0]})", R"(["IMAGE"])",
                    false},
        SamplerCase{"latent_second", R"({"latent_image": ["4", 0], "positive": ["2", 0]})",
                    R"(["IMAGE", "LATENT"])", true},
        SamplerCase{"guider", R"({"latent_image": ["4", 0], "guider": ["2", 0]})", R"(["LATENT"])", true},
        SamplerCase{"negative_only", R"({"latent_image": ["4", 0], "negative": ["2", 0]})", R"(["LATENT"])",
                    false},
        SamplerCase{"literal_latent", R"({"latent_image": 0, "positive": ["2", 0]})", R"(["LATENT"])", true},
        SamplerCase{"unknown_class", R"({"latent_image": ["4", 0], "positive": ["2", 0]})", "none", false}),
    [](const auto& i) { return i.param.name; });

// Gives a sampler the usual four inputs, where only the latent source varies. Nodes 1, 2 and 3 are
// not defined in the sampler tests right below, so those links dangle there.
JsonObject sampler_inputs(Json latent) {
    return {{"model", link("1")},
            {"positive", link("2")},
            {"negative", link("3")},
            {"latent_image", std::move(latent)}};
}

TEST(EarliestLatentSampler, CrossesLatentStepsAndVaeBridges) {
    PromptBuilder b;
    // Node 7 reaches 5 through a latent upscale. Node 11 reaches it by way of pictures: 10 encodes
    // 9, which scales 8, which decodes 5. Node 14 starts from a loaded photo and so has no sampler
    // before it.
    b.node("4", "EmptyLatentImage", {{"width", 512}, {"height", 512}})
        .node("5", "KSampler", sampler_inputs(link("4")))
        .node("6", "LatentUpscale", {{"samples", link("5")}})
        .node("7", "KSampler", sampler_inputs(link("6")))
        .node("8", "VAEDecode", {{"samples", link("5")}})
        .node("9", "ImageScale", {{"image", link("8")}})
        .node("10", "VAEEncode", {{"pixels", link("9")}})
        .node("11", "KSampler", sampler_inputs(link("10")))
        .node("12", "LoadImage", {{"image", "photo.png"}})
        .node("13", "VAEEncode", {{"pixels", link("12")}})
        .node("14", "KSampler", sampler_inputs(link("13")));
    const GraphView g(b.prompt(), catalogue());
    EXPECT_EQ(_earliest_latent_sampler(g, "7"), "5");
    EXPECT_EQ(_earliest_latent_sampler(g, "11"), "5");
    EXPECT_EQ(_earliest_latent_sampler(g, "5"), "5");
    EXPECT_EQ(_earliest_latent_sampler(g, "14"), "14");
    // The start needn't be a sampler: from image node 9 the walk finds 5. When there is no sampler
    // upstream, or the id isn't in the prompt, the start id itself comes back, so the result is
    // never empty.
    EXPECT_EQ(_earliest_latent_sampler(g, "9"), "5");
    EXPECT_EQ(_earliest_latent_sampler(g, "12"), "12");
    EXPECT_EQ(_earliest_latent_sampler(g, "404"), "404");
}

TEST(EarliestLatentSampler, FollowsOnlyTheLatentOfASampler) {
    PromptBuilder b;
    // Node 6 is tied to sampler 5 through "positive" only, while its latent comes from the empty
    // latent 4. Following every link would wrongly give 5.
    b.node("4", "EmptyLatentImage", {})
        .node("5", "KSampler", sampler_inputs(link("4")))
        .node("6", "KSampler", {{"positive", link("5")}, {"latent_image", link("4")}});
    EXPECT_EQ(_earliest_latent_sampler(GraphView(b.prompt(), catalogue()), "6"), "6");
}

TEST(EarliestLatentSampler, CycleEndsOnLastSamplerTaken) {
    PromptBuilder b;
    b.node("5", "KSampler", sampler_inputs(link("6"))).node("6", "KSampler", sampler_inputs(link("5")));
    // The walk goes from 5 to 6, and the next step would return to 5, which was already taken, so
    // 6 is the answer.
    EXPECT_EQ(_earliest_latent_sampler(GraphView(b.prompt(), catalogue()), "5"), "6");
}

TEST(SamplerCluster, SamplerThenLinkedHelpers) {
    PromptBuilder b;
    // Node 13 lists its inputs in another order than the expected result, and the helper ids
    // aren't in that order either, so neither can produce it by accident.
    b.node("7", "CFGGuider", {})
        .node("9", "RandomNoise", {})
        .node("10", "KSamplerSelect", {})
        .node("11", "BasicScheduler", {})
        .node("13", "SamplerCustomAdvanced",
              {{"noise", link("9")},
               {"guider", link("7")},
               {"sampler", link("10")},
               {"sigmas", link("11")},
               {"latent_image", link("4")}})
        .node("14", "SamplerCustomAdvanced",
              {{"noise", link("404")},
               {"guider", "x"},
               {"sampler", link("10")},
               {"sigmas", link("10")},
               {"latent_image", link("4")}});
    const GraphView g(b.prompt(), catalogue());
    // The sampler comes first, then the nodes behind guider, sampler, sigmas and noise, in that
    // fixed order.
    EXPECT_EQ(_sampler_cluster(g, "13"), (std::vector<std::string>{"13", "7", "10", "11", "9"}));
    // Node 10 appears twice because both "sampler" and "sigmas" link to it; duplicates are kept.
    // The missing node 404 and the literal "x" are skipped.
    EXPECT_EQ(_sampler_cluster(g, "14"), (std::vector<std::string>{"14", "10", "10"}));
}

// LoadImage -> ImageScale -> VAEEncode; KSampler -> VAEDecode -> ImageScale;
// a composite of both pictures; a cycle between two image steps.
JsonObject lineage_graph() {
    // In this graph the fixed links of sampler_inputs to 1, 2 and 3 meet real nodes, so sampler 5
    // reaches the photo directly as well as through its latent. Node 12 has no inputs and serves
    // only the class name test.
    PromptBuilder b;
    b.node("1", "LoadImage", {{"image", "photo.png"}})
        .node("2", "ImageScale", {{"image", link("1")}})
        .node("3", "VAEEncode", {{"pixels", link("2")}})
        .node("5", "KSampler", sampler_inputs(link("3")))
        .node("6", "VAEDecode", {{"samples", link("5")}})
        .node("7", "ImageScale", {{"image", link("6")}})
        .node("8", "ImageCompositeMasked", {{"destination", link("1")}, {"source", link("7")}})
        .node("9", "VAEDecodeTiled", {{"samples", link("5")}})
        .node("10", "ImageScale", {{"image", link("11")}, {"extra", link("1")}})
        .node("11", "ImageScale", {{"image", link("10")}, {"lost", link("404")}})
        .node("12", "MyVAEDecodeX", {});
    return b.prompt();
}

// A start and a target with two answers: whether the target is upstream over any links, and
// whether it is reached purely as a picture.
struct LineageCase {
    std::string name, start, target;
    bool upstream, image;
};
void PrintTo(const LineageCase& c, std::ostream* os) {
    *os << c.name;
}

class Lineage : public ::testing::TestWithParam<LineageCase> {};

TEST_P(Lineage, Answers) {
    const JsonObject p = lineage_graph();
    const GraphView g(p, catalogue());
    // Plain reachability needs only the raw prompt; the picture question takes the view, because
    // it also has to recognise samplers and decoders.
    EXPECT_EQ(_upstream(p, GetParam().start, GetParam().target), GetParam().upstream);
    EXPECT_EQ(_upstream_image(g, GetParam().start, GetParam().target), GetParam().image);
}

// One decoder or sampler anywhere in the walk makes the picture answer false: node 8 links
// straight to photo 1, but its other branch passes decoder 6. This holds even when the start is
// the target, as with 9. An absent id equals itself for plain reachability but is no picture. The
// dangling link met from 10 doesn't spoil the answer for photo 1.
INSTANTIATE_TEST_SUITE_P(Lineage, Lineage,
                         ::testing::Values(LineageCase{"picture_through_resize", "2", "1", true, true},
                                           LineageCase{"start_is_target", "1", "1", true, true},
                                           LineageCase{"absent_start_is_target", "404", "404", true, false},
                                           LineageCase{"dangling_target", "11", "404", true, false},
                                           LineageCase{"decoder_upstream", "7", "6", true, false},
                                           LineageCase{"decoder_upstream_any_target", "7", "5", true, false},
                                           LineageCase{"composite_with_decoded", "8", "1", true, false},
                                           LineageCase{"start_is_sampler", "5", "1", true, false},
                                           LineageCase{"start_is_tiled_decoder", "9", "9", true, false},
                                           LineageCase{"not_upstream", "2", "7", false, false},
                                           LineageCase{"cycle_ends", "10", "1", true, true}),
                         [](const auto& i) { return i.param.name; });

TEST(Lineage, DecoderByClassNameSubstring) {
    const JsonObject p = lineage_graph();
    const GraphView g(p, catalogue());
    EXPECT_TRUE(_is_vae_decode(g, "6"));
    EXPECT_TRUE(_is_vae_decode(g, "9"));
    // "MyVAEDecodeX" matches because the name is searched for the text "VAEDecode" and not
    // compared whole; "VAEEncode" doesn't contain it.
    EXPECT_TRUE(_is_vae_decode(g, "12"));
    EXPECT_FALSE(_is_vae_decode(g, "3"));
}

}  // namespace
}  // namespace velmora::analyze::testing
