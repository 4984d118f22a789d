/*
 * Pins how `_differential_diffusion` edits a prompt graph in place: a sampler that reads the
 * masked latent directly gets its model link, or that of its guider, routed through a
 * DifferentialDiffusion node, and the rest of the graph stays as it was. The table cases put one
 * shared mask node in front of their own nodes, run the step on the parsed input and compare the
 * result with a complete expected graph. The plain tests cover a graph without that mask node and
 * model chains built in a loop to probe how far up an existing DifferentialDiffusion node is
 * noticed.
 */
#include <gtest/gtest.h>

#include "workflows/apply/fixtures.hpp"
#include "workflows/apply/steps.hpp"

namespace velmora::apply::testing {
namespace {

using detail::_differential_diffusion;

// `graph` and `expected` are complete JSON objects as text, not fragments. `name` becomes the test
// name suffix, so it must be unique in the table and hold only letters, digits and underscores.
struct SoftCase {
    std::string name;
    std::string graph;
    std::string expected;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `SoftCase`. It keeps failure output to the case name instead of two long graphs.
void PrintTo(const SoftCase& c, std::ostream* os) {
    *os << c.name;
}

class SoftMask : public ::testing::TestWithParam<SoftCase> {};

// The whole graph is compared, so a surplus wrapper or a changed neighbour fails a case just as a
// missing wrapper does.
TEST_P(SoftMask, WrapsTheModelOfSamplersFromTheMask) {
    JsonObject p = obj(GetParam().graph);
    _differential_diffusion(p);
    EXPECT_TRUE(same_json(p, GetParam().expected));
}

// A bare object member without outer braces, which `graph` supplies. The id matters: the cases
// link their latents to `encode_velmora_mask`, output 0.
constexpr std::string_view MASK =
    R"("encode_velmora_mask": {"class_type": "SetLatentNoiseMask", "inputs": {"samples": ["encode", 0], "mask": ["img", 1]}})";

// The comma is written unconditionally, so `nodes` must hold at least one member: `"ks": {}` gives
// `{"encode_velmora_mask": {...}, "ks": {}}`, while an empty argument would leave a trailing
// comma.
std::string graph(std::string_view nodes) {
    return "{" + std::string(MASK) + ", " + std::string(nodes) + "}";
}

// Wrappers are shared per model source: `a` and `b` both read `["unet", 0]` and get
// `velmora_diffdiff_0`, while `c` reads `["lora", 0]` and gets `velmora_diffdiff_1`. With
// SamplerCustomAdvanced the link to change sits on the guider, and two samplers on one guider must
// not wrap it twice. The graph stays unchanged when the guider is absent or has no model, when the
// model is a plain string, or when the latent arrives through another node. The link `[7, 0]` must
// match key `"7"`, which already is a DifferentialDiffusion node, so no second one is added.
INSTANTIATE_TEST_SUITE_P(
    Apply, SoftMask,
    ::testing::Values(
        SoftCase{
            "sampler",
            graph(
                R"("ks": {"class_type": "KSampler", "inputs": {"model": ["unet", 0], "latent_image": ["encode_velmora_mask", 0]}})"),
            graph(
                R"("ks": {"class_type": "KSampler", "inputs": {"model": ["velmora_diffdiff_0", 0], "latent_image": ["encode_velmora_mask", 0]}},
                   "velmora_diffdiff_0": {"class_type": "DifferentialDiffusion", "inputs": {"model": ["unet", 0]}, "_meta": {"title": "Velmora soft mask"}})")},
        SoftCase{
            "shared_source_one_wrapper",
            graph(
                R"("a": {"class_type": "KSampler", "inputs": {"model": ["unet", 0], "latent_image": ["encode_velmora_mask", 0]}},
                   "b": {"class_type": "KSampler", "inputs": {"model": ["unet", 0], "latent_image": ["encode_velmora_mask", 0]}},
                   "c": {"class_type": "KSampler", "inputs": {"model": ["lora", 0], "latent_image": ["encode_velmora_mask", 0]}})"),
            graph(
                R"("a": {"class_type": "KSampler", "inputs": {"model": ["velmora_diffdiff_0", 0], "latent_image": ["encode_velmora_mask", 0]}},
                   "b": {"class_type": "KSampler", "inputs": {"model": ["velmora_diffdiff_0", 0], "latent_image": ["encode_velmora_mask", 0]}},
                   "c": {"class_type": "KSampler", "inputs": {"model": ["velmora_diffdiff_1", 0], "latent_image": ["encode_velmora_mask", 0]}},
                   "velmora_diffdiff_0": {"class_type": "DifferentialDiffusion", "inputs": {"model": ["unet", 0]}, "_meta": {"title": "Velmora soft mask"}},
                   "velmora_diffdiff_1": {"class_type": "DifferentialDiffusion", "inputs": {"model": ["lora", 0]}, "_meta": {"title": "Velmora soft mask"}})")},
        SoftCase{
            "guider_wrapped_once",
            graph(R"("guider": {"class_type": "CFGGuider", "inputs": {"model": ["unet", 0], "cfg": 1}},
                   "s1": {"class_type": "SamplerCustomAdvanced", "inputs": {"guider": ["guider", 0], "latent_image": ["encode_velmora_mask", 0]}},
                   "s2": {"class_type": "SamplerCustomAdvanced", "inputs": {"guider": ["guider", 0], "latent_image": ["encode_velmora_mask", 0]}})"),
            graph(
                R"("guider": {"class_type": "CFGGuider", "inputs": {"model": ["velmora_diffdiff_0", 0], "cfg": 1}},
                   "s1": {"class_type": "SamplerCustomAdvanced", "inputs": {"guider": ["guider", 0], "latent_image": ["encode_velmora_mask", 0]}},
                   "s2": {"class_type": "SamplerCustomAdvanced", "inputs": {"guider": ["guider", 0], "latent_image": ["encode_velmora_mask", 0]}},
                   "velmora_diffdiff_0": {"class_type": "DifferentialDiffusion", "inputs": {"model": ["unet", 0]}, "_meta": {"title": "Velmora soft mask"}})")},
        SoftCase{"guider_without_model_or_absent",
                 graph(R"("g": {"class_type": "BasicGuider", "inputs": {"cond": ["x", 0]}},
                   "s1": {"class_type": "SamplerCustomAdvanced", "inputs": {"guider": ["g", 0], "latent_image": ["encode_velmora_mask", 0]}},
                   "s2": {"class_type": "SamplerCustomAdvanced", "inputs": {"guider": ["gone", 0], "latent_image": ["encode_velmora_mask", 0]}})"),
                 graph(R"("g": {"class_type": "BasicGuider", "inputs": {"cond": ["x", 0]}},
                   "s1": {"class_type": "SamplerCustomAdvanced", "inputs": {"guider": ["g", 0], "latent_image": ["encode_velmora_mask", 0]}},
                   "s2": {"class_type": "SamplerCustomAdvanced", "inputs": {"guider": ["gone", 0], "latent_image": ["encode_velmora_mask", 0]}})")},
        SoftCase{
            "literal_model_left_alone",
            graph(
                R"("ks": {"class_type": "KSampler", "inputs": {"model": "unet", "latent_image": ["encode_velmora_mask", 0]}})"),
            graph(
                R"("ks": {"class_type": "KSampler", "inputs": {"model": "unet", "latent_image": ["encode_velmora_mask", 0]}})")},
        SoftCase{
            "indirect_reader_is_no_holder",
            graph(R"("up": {"class_type": "LatentUpscale", "inputs": {"samples": ["encode_velmora_mask", 0]}},
                   "ks": {"class_type": "KSampler", "inputs": {"model": ["unet", 0], "latent_image": ["up", 0]}})"),
            graph(R"("up": {"class_type": "LatentUpscale", "inputs": {"samples": ["encode_velmora_mask", 0]}},
                   "ks": {"class_type": "KSampler", "inputs": {"model": ["unet", 0], "latent_image": ["up", 0]}})")},
        SoftCase{"numeric_source_found_as_text",
                 graph(R"("7": {"class_type": "DifferentialDiffusion", "inputs": {"model": ["unet", 0]}},
                   "ks": {"class_type": "KSampler", "inputs": {"model": [7, 0], "latent_image": ["encode_velmora_mask", 0]}})"),
                 graph(R"("7": {"class_type": "DifferentialDiffusion", "inputs": {"model": ["unet", 0]}},
                   "ks": {"class_type": "KSampler", "inputs": {"model": [7, 0], "latent_image": ["encode_velmora_mask", 0]}})")},
        // A graph saved from an earlier run keeps its wrapper; the new one takes the next free id.
        SoftCase{
            "earlier_wrapper_kept",
            graph(
                R"("velmora_diffdiff_0": {"class_type": "DifferentialDiffusion", "inputs": {"model": ["other", 0]}},
                   "old": {"class_type": "KSampler", "inputs": {"model": ["velmora_diffdiff_0", 0]}},
                   "ks": {"class_type": "KSampler", "inputs": {"model": ["unet", 0], "latent_image": ["encode_velmora_mask", 0]}})"),
            graph(
                R"("velmora_diffdiff_0": {"class_type": "DifferentialDiffusion", "inputs": {"model": ["other", 0]}},
                   "old": {"class_type": "KSampler", "inputs": {"model": ["velmora_diffdiff_0", 0]}},
                   "ks": {"class_type": "KSampler", "inputs": {"model": ["velmora_diffdiff_1", 0], "latent_image": ["encode_velmora_mask", 0]}},
                   "velmora_diffdiff_1": {"class_type": "DifferentialDiffusion", "inputs": {"model": ["unet", 0]}, "_meta": {"title": "Velmora soft mask"}})")}),
    [](const auto& i) { return i.param.name; });

// A plain TEST does not use the `SoftMask` class; the table registers as `Apply/SoftMask`, so the
// two suite names do not clash. The sampler here matches the first table case except that its
// latent comes from `enc`.
TEST(SoftMask, NoMaskNodeNoChange) {
    JsonObject p = obj(
        R"({"ks": {"class_type": "KSampler", "inputs": {"model": ["unet", 0], "latent_image": ["enc", 0]}}})");
    // The text has to be taken before the call, because the step modifies `p` itself.
    const std::string before = dumps(p);
    _differential_diffusion(p);
    EXPECT_EQ(dumps(p), before);
}

// A chain of `n` model patches above the sampler, the topmost a
// DifferentialDiffusion node: found among the first 32 nodes only.
JsonObject chain_graph(int n) {
    // `graph` adds the mask node, without which the step would leave the sampler alone whatever
    // the chain length.
    JsonObject p = obj(graph(
        R"("ks": {"class_type": "KSampler", "inputs": {"model": ["m1", 0], "latent_image": ["encode_velmora_mask", 0]}})"));
    // Links each `m<i>` to `m<i+1>`. For n = 32 this makes patches `m1` to `m31`, with `m31`
    // reading `m32`; for n = 1 the loop is skipped and `m1` is the topmost node itself. `n` must
    // be at least 1, or the sampler's link to `m1` leads nowhere.
    for (int i = 1; i < n; ++i) {
        p["m" + std::to_string(i)] = obj(R"({"class_type": "ModelPatch", "inputs": {}})");
        // The node is stored with empty inputs first, so this line can reach into it and add the
        // link to the next node's output 0.
        p["m" + std::to_string(i)].as_object()["inputs"].as_object()["model"] =
            JsonArray{Json("m" + std::to_string(i + 1)), Json(0)};
    }
    // Closes the chain; its own source, `unet`, is not a node of the graph.
    p["m" + std::to_string(n)] =
        obj(R"({"class_type": "DifferentialDiffusion", "inputs": {"model": ["unet", 0]}})");
    return p;
}

// Tests both sides of the limit, counting `m1` as the first node. With 32 nodes the
// DifferentialDiffusion node is the last one looked at, so no wrapper appears. With 33 it lies one
// past the limit, and the sampler is wrapped although the chain already has one.
TEST(SoftMask, ExistingDiffDiffSoughtThirtyTwoNodesUp) {
    JsonObject found = chain_graph(32);
    _differential_diffusion(found);
    EXPECT_FALSE(found.contains("velmora_diffdiff_0"));
    JsonObject beyond = chain_graph(33);
    _differential_diffusion(beyond);
    EXPECT_TRUE(beyond.contains("velmora_diffdiff_0"));
    // Checks that the sampler was actually relinked, since a wrapper that nothing reads would
    // satisfy the line above.
    EXPECT_TRUE(same_json(beyond.at("ks").at("inputs").at("model"), R"(["velmora_diffdiff_0", 0])"));
}

}  // namespace
}  // namespace velmora::apply::testing
