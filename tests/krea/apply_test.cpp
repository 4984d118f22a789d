/*
 * Tests apply_krea_controls, which edits a prompt graph and the run's resolved values in place
 * according to the request's creativity controls. Most cases are rows of one table: a graph, the
 * controls and whether the steer node is available go in, and both edited objects are compared
 * with expected JSON. The expected texts are made from one base graph by small text replacements,
 * so each row shows only what should differ. Two further tests pin the values drawn in random mode
 * for unusual seeds.
 */
#include <gtest/gtest.h>

#include "krea/krea.hpp"

#include <string>

namespace velmora::krea {
namespace {

// A built-in Krea 2 graph without a negative prompt: the negative is a
// ConditioningZeroOut fed by the prompt encoder.
constexpr std::string_view GRAPH = R"({
  "clip": {"class_type": "CLIPLoader", "inputs": {"clip_name": "te.safetensors"}},
  "pos": {"class_type": "CLIPTextEncode", "inputs": {"clip": ["clip", 0], "text": "  a red fox  "}},
  "neg": {"class_type": "ConditioningZeroOut", "inputs": {"conditioning": ["pos", 0]}, "_meta": {"title": "Negative, unused at CFG 1"}},
  "ksampler": {"class_type": "KSampler", "inputs": {"positive": ["pos", 0], "negative": ["neg", 0], "sampler_name": "euler", "seed": 7}},
  "decode": {"class_type": "VAEDecode"}
})";

// GRAPH after the steer path with the profile's noise and switchover and no
// steering encoder.
std::string steered(std::string_view noise, std::string_view switchover, std::string_view sampler = "euler") {
    // Only the sampler's positive input moves to the steer node. The steer node itself reads
    // "pos", and "neg" stays linked to "pos" directly, so steering does not reach the negative
    // side. The noise and switchover texts are pasted in as JSON numbers.
    return std::string(R"({
  "clip": {"class_type": "CLIPLoader", "inputs": {"clip_name": "te.safetensors"}},
  "pos": {"class_type": "CLIPTextEncode", "inputs": {"clip": ["clip", 0], "text": "  a red fox  "}},
  "neg": {"class_type": "ConditioningZeroOut", "inputs": {"conditioning": ["pos", 0]}, "_meta": {"title": "Negative, unused at CFG 1"}},
  "ksampler": {"class_type": "KSampler", "inputs": {"positive": ["velmora_krea_steer", 0], "negative": ["neg", 0], "sampler_name": ")") +
           std::string(sampler) + R"(", "seed": 7}},
  "decode": {"class_type": "VAEDecode"},
  "velmora_krea_steer": {"class_type": "VelmoraKreaSteer", "inputs": {"conditioning": ["pos", 0], "seed": 7, "noise_strength": )" +
           std::string(noise) + R"(, "switchover": )" + std::string(switchover) +
           R"(}, "_meta": {"title": "Velmora Krea 2 Creativity"}}
})";
}

// Builds the expected resolved values for seed 7. The sliders text is pasted between braces and
// must not end in a comma. The result ends in "}}", which cases replace when they expect more keys
// after "krea".
std::string krea(std::string_view sliders, std::string_view level, bool random = false) {
    return std::string(R"({"seed": 7, "krea": {)") + std::string(sliders) + R"(, "creativity": ")" +
           std::string(level) + R"(", "random_mode": )" + (random ? "true" : "false") + "}}";
}

// Sliders left out of a request are recorded as 0, so this fits every case that sets none.
constexpr std::string_view ZERO = R"("intensity": 0, "complexity": 0, "movement": 0)";

struct ApplyCase {
    std::string_view name;
    std::string graph;
    std::string controls;  // the request's krea field, JSON text
    // Decides where a slider's phrase goes. With the node, it gets an encoder of its own and the
    // text of "pos" stays as it was. Without it, the phrase is joined to the prompt in "pos", and
    // the values gain krea_node_pending_restart.
    bool has_steer_node;
    std::string expected_graph;
    // Holds the controls as they were applied, with defaults filled in. A "sampler" key is
    // expected only where the sampler was changed.
    std::string expected_resolved;
    // Seed 7 here matches the one in GRAPH and in krea(). A case that needs another seed must give
    // its own values and change the expected texts as well.
    std::string resolved = R"({"seed": 7})";  // before the step
};

class ApplyKrea : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyKrea, EditsGraphAndValues) {
    const ApplyCase& c = GetParam();
    JsonObject api = parse(c.graph).as_object();
    JsonObject resolved = parse(c.resolved).as_object();
    // Both objects are changed in place, so the comparisons below look at these same variables.
    apply_krea_controls(api, resolved, parse(c.controls), c.has_steer_node);
    DumpOptions opts;
    opts.indent = 1;
    // Indented text puts the fields on separate lines, which lets a failed comparison show the
    // lines that differ. The expected text goes through the same parser and writer, so its layout
    // does not matter.
    EXPECT_EQ(dumps(api, opts), dumps(parse(c.expected_graph), opts));
    EXPECT_EQ(dumps(resolved), dumps(parse(c.expected_resolved)));
}

const std::string G(GRAPH);
// The phrases must equal the library's wording letter by letter. This one belongs to a high
// intensity, the next to a low movement.
const std::string INTENSITY_HIGH = "high contrast, bold dramatic lighting, vivid expressive stylized intensity";
const std::string MOVEMENT_LOW = "still calm balanced static pose, steady centered symmetrical framing";

// Changes the first occurrence only, so a pattern must be long enough to hit the right place. A
// pattern that is not found is reported, and std::string::replace then throws, so a case cannot
// quietly test an unchanged graph.
std::string replace(std::string s, std::string_view from, std::string_view to) {
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
}

// GRAPH on the steer path with a steering encoder of `text` and `strength`.
std::string steered_with_encoder(std::string_view noise, std::string_view switchover, std::string_view text,
                                 std::string_view strength) {
    // Starts from the plain steer graph and makes two edits: the steer node gets the extra inputs,
    // then the encoder node is put in front of it.
    std::string g = steered(noise, switchover);
    // The closing brace is part of the pattern, so the new inputs land at the end of the steer
    // node's own inputs.
    g = replace(g, R"(, "switchover": )" + std::string(switchover) + "}",
                R"(, "switchover": )" + std::string(switchover) +
                    R"(, "steer_cond": ["velmora_krea_steer_enc", 0], "steer_strength": )" + std::string(strength) + "}");
    // The colon makes this match the node's key and not the link to it in the sampler. The new
    // encoder uses the same "clip" node as the prompt.
    return replace(g, R"(  "velmora_krea_steer": )",
                   R"(  "velmora_krea_steer_enc": {"class_type": "CLIPTextEncode", "inputs": {"clip": ["clip", 0], "text": ")" +
                       std::string(text) + R"("}, "_meta": {"title": "Velmora Krea 2 Steer Encode"}},
  "velmora_krea_steer": )");
}

// Raw with sliders of 4 and -4 leaves the graph alone, while 50 adds a phrase. Random mode
// overrides a sent intensity of 90 and takes its seed from the resolved values: the steer node
// gets 0 while the sampler keeps 7. Euler gives way to er_sde at high with the node and at medium
// without it; dpmpp_2m stays. Of the links to "pos", ["pos", "0"] moves, but output 1 and a
// three-part array do not. Without a usable "pos" the graph stays as it is and only the controls
// are recorded.
INSTANTIATE_TEST_SUITE_P(
    Krea, ApplyKrea,
    ::testing::Values(
        ApplyCase{"defaults_with_node", G, "null", true, steered("0.22", "0.22"), krea(ZERO, "low")},
        ApplyCase{"defaults_without_node", G, "{}", false, G,
                  replace(krea(ZERO, "low"), "}}", R"(}, "krea_node_pending_restart": true})")},
        ApplyCase{"raw_small_sliders_with_node", G, R"({"creativity": "raw", "intensity": 4, "complexity": -4})", true,
                  G, krea(R"("intensity": 4, "complexity": -4, "movement": 0)", "raw")},
        ApplyCase{"raw_small_sliders_without_node", G, R"({"creativity": "raw", "intensity": 4, "complexity": -4})",
                  false, G, krea(R"("intensity": 4, "complexity": -4, "movement": 0)", "raw")},
        ApplyCase{"raw_intensity_50", G, R"({"creativity": "raw", "intensity": 50})", true,
                  steered_with_encoder("0.0", "0.0", "a red fox, " + INTENSITY_HIGH, "0.19"),
                  krea(R"("intensity": 50, "complexity": 0, "movement": 0)", "raw")},
        ApplyCase{"random_seed_0", G, R"({"random_mode": true, "intensity": 90})", true,
                  replace(steered_with_encoder("0.22", "0.22",
                                               "a red fox, muted soft tones, understated gentle lighting, quiet calm "
                                               "aesthetic, clean minimalist composition, sparse uncluttered layout, "
                                               "generous negative space",
                                               "0.084"),
                          R"("seed": 7, "noise)", R"("seed": 0, "noise)"),
                  R"({"seed": 0, "krea": {"intensity": -22, "complexity": -11, "movement": -3, "creativity": "low", "random_mode": true}})",
                  R"({"seed": 0})"},
        ApplyCase{"high_swaps_euler_with_node", G, R"({"creativity": "high"})", true,
                  steered("0.65", "0.38", "er_sde"),
                  replace(krea(ZERO, "high"), "}}", R"(}, "sampler": "er_sde"})")},
        ApplyCase{"medium_keeps_sampler_with_node", G, R"({"creativity": "medium"})", true, steered("0.42", "0.3"),
                  krea(ZERO, "medium")},
        ApplyCase{"medium_swaps_euler_without_node", G, R"({"creativity": "medium", "movement": -80})", false,
                  replace(replace(G, R"("text": "  a red fox  ")", R"("text": "a red fox, )" + MOVEMENT_LOW + "\""),
                          R"("sampler_name": "euler")", R"("sampler_name": "er_sde")"),
                  replace(krea(R"("intensity": 0, "complexity": 0, "movement": -80)", "medium"), "}}",
                          R"(}, "krea_node_pending_restart": true, "sampler": "er_sde"})")},
        ApplyCase{"empty_prompt_takes_the_phrase_alone", replace(G, R"("  a red fox  ")", R"("")"),
                  R"({"movement": -80})", false, replace(G, R"("  a red fox  ")", "\"" + MOVEMENT_LOW + "\""),
                  replace(krea(R"("intensity": 0, "complexity": 0, "movement": -80)", "low"), "}}",
                          R"(}, "krea_node_pending_restart": true})")},
        ApplyCase{"other_sampler_never_changes", replace(G, R"("euler")", R"("dpmpp_2m")"), R"({"creativity": "high"})",
                  false, replace(G, R"("euler")", R"("dpmpp_2m")"),
                  replace(krea(ZERO, "high"), "}}", R"(}, "krea_node_pending_restart": true})")},
        ApplyCase{"missing_pos", replace(G, R"("pos": )", R"("prompt": )"), R"({"creativity": "high"})", false,
                  replace(G, R"("pos": )", R"("prompt": )"), krea(ZERO, "high")},
        ApplyCase{"pos_of_another_class", replace(G, R"("class_type": "CLIPTextEncode")", R"("class_type": "Other")"),
                  R"({"intensity": 60})", true,
                  replace(G, R"("class_type": "CLIPTextEncode")", R"("class_type": "Other")"),
                  krea(R"("intensity": 60, "complexity": 0, "movement": 0)", "low")},
        ApplyCase{"links_that_stay",
                  replace(G, R"("decode": {"class_type": "VAEDecode"})",
                          R"("decode": {"class_type": "VAEDecode", "inputs": {"a": ["pos", 1], "b": ["velmora_krea_steer", 0], "c": ["pos", "0"], "d": "pos", "e": ["pos", 0, 1]}})"),
                  "null", true,
                  replace(steered("0.22", "0.22"), R"("decode": {"class_type": "VAEDecode"})",
                          R"("decode": {"class_type": "VAEDecode", "inputs": {"a": ["pos", 1], "b": ["velmora_krea_steer", 0], "c": ["velmora_krea_steer", 0], "d": "pos", "e": ["pos", 0, 1]}})"),
                  krea(ZERO, "low")},
        ApplyCase{"no_clip_drops_the_phrase", replace(G, R"("clip": ["clip", 0], )", ""), R"({"intensity": 50})", true,
                  replace(steered("0.22", "0.22"), R"("clip": ["clip", 0], )", ""),
                  krea(R"("intensity": 50, "complexity": 0, "movement": 0)", "low")},
        ApplyCase{"linked_text_with_node", replace(G, R"("  a red fox  ")", R"(["txt", 0])"), R"({"intensity": 50})",
                  true,
                  replace(steered_with_encoder("0.22", "0.22", INTENSITY_HIGH, "0.19"), R"("  a red fox  ")",
                          R"(["txt", 0])"),
                  krea(R"("intensity": 50, "complexity": 0, "movement": 0)", "low")},
        ApplyCase{"linked_text_without_node", replace(G, R"("  a red fox  ")", R"(["txt", 0])"), R"({"intensity": 50})",
                  false, replace(G, R"("  a red fox  ")", R"(["txt", 0])"),
                  replace(krea(R"("intensity": 50, "complexity": 0, "movement": 0)", "low"), "}}",
                          R"(}, "krea_node_pending_restart": true})")}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(ApplyKreaSeed, NegativeAndFullWidthSeedsDrawAlike) {
    // -1 and 18446744073709551615, which is 2^64 - 1, have the same 64 bits, so the draw must give
    // the same sliders for both.
    for (const std::string_view seed : {"-1", "18446744073709551615"}) {
        JsonObject api = parse(GRAPH).as_object();
        JsonObject resolved = parse(std::string(R"({"seed": )") + std::string(seed) + "}").as_object();
        // random_mode is sent as the number 1 and must be recorded as true. The drawn sliders are
        // large enough to bring in the steer node even at the raw level.
        apply_krea_controls(api, resolved, parse(R"({"random_mode": 1, "creativity": "raw"})"), true);
        EXPECT_EQ(dumps(resolved["krea"]),
                  R"({"intensity": -22, "complexity": 9, "movement": 25, "creativity": "raw", "random_mode": true})");
        // The steer node takes the seed as the run applied it, unmasked.
        EXPECT_EQ(dumps(api["velmora_krea_steer"].at("inputs").at("seed")), seed);
    }
}

// The drawn sliders are the same as in the table's random_seed_0 case, although no seed is given
// and the steer node is unavailable here: the draw depends on neither.
TEST(ApplyKreaSeed, MissingSeedCountsAsZero) {
    JsonObject api = parse(GRAPH).as_object();
    JsonObject resolved;
    apply_krea_controls(api, resolved, parse(R"({"random_mode": true})"), false);
    EXPECT_EQ(dumps(resolved["krea"]),
              R"({"intensity": -22, "complexity": -11, "movement": -3, "creativity": "low", "random_mode": true})");
}

}  // namespace
}  // namespace velmora::krea
