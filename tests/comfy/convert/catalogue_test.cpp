/*
 * Checks how the descriptions of node classes are read: which inputs own a saved widget value, how
 * an input spec splits into type and options, and where a choice list comes from. It also covers
 * which node types exist just in the editor and what counts as a LoRA node. Most tests are tables
 * of JSON text fed through one body per function, so a new rule usually needs just one more row.
 * Many results are compared as dumped text, which makes the order of keys and the form of numbers
 * part of the expectation.
 */
#include "comfy/convert/catalogue.hpp"

#include <gtest/gtest.h>

namespace velmora::convert {
namespace {

// A sampler-like class: seed and steps are INT widgets, cfg a FLOAT widget.
const char* const SAMPLER = R"({"input": {"required": {
    "model": ["MODEL"], "seed": ["INT", {}], "steps": ["INT", {}], "cfg": ["FLOAT", {}]}}})";

// The engine's sampler as older editors saved it: seed, control value, the rest.
const char* const KSAMPLER = R"({"input": {"required": {
    "model": ["MODEL"], "seed": ["INT", {"control_after_generate": true}], "steps": ["INT", {}],
    "cfg": ["FLOAT", {}], "sampler_name": [["euler", "dpmpp_2m"]], "scheduler": [["normal", "karras"]],
    "positive": ["CONDITIONING"], "negative": ["CONDITIONING"], "latent_image": ["LATENT"],
    "denoise": ["FLOAT", {}]}}})";

struct PairCase {
    std::string_view name;
    // Values are handed out to required inputs first, then to optional ones, even where the JSON
    // lists optional first. A filled input_order replaces the group's own order: with ["c", "zz",
    // "a"] and [1, 2, 3], "c" gets 1, the unknown "zz" uses up nothing, "a" gets 2, and the
    // unlisted "b" gets none. An empty input_order is ignored.
    std::string_view info;
    // An array is matched by position. An object is taken by name, even for names the class lacks;
    // a nested object is dropped unless it wraps its value in "__value__". Null or a string gives
    // an empty result.
    std::string_view values;  // the node's widgets_values
    std::string_view expected;
};

class WidgetPairing : public ::testing::TestWithParam<PairCase> {};

// The node has no other fields, so the pairing rests on the class description and the values
// alone.
TEST_P(WidgetPairing, PairsValuesWithInputNames) {
    const Json info = parse(GetParam().info);
    const Json node = JsonObject{{"widgets_values", parse(GetParam().values)}};
    EXPECT_EQ(dumps(map_widget_values(info.as_object(), node.as_object())), GetParam().expected);
}

// Inputs that are links or have forceInput set use up no value. In control_value_skipped, "model"
// is passed over, 42 goes to seed, "randomize" is dropped, 20 goes to steps and 8.0 to cfg. A
// control value is dropped only after seed, noise_seed or an INT with control_after_generate;
// after a plain INT "fixed" is kept, and "Fixed" is an ordinary value. In
// boolean_control_value_skipped, keeping true would give it to steps and shift all later values by
// one, while in the next case a BOOLEAN widget follows the seed and keeps it.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, WidgetPairing,
    ::testing::Values(
        PairCase{"control_value_skipped", SAMPLER, R"([42, "randomize", 20, 8.0])",
                 R"({"seed": 42, "steps": 20, "cfg": 8.0})"},
        PairCase{"without_control_value", SAMPLER, "[42, 20, 8.0]",
                 R"({"seed": 42, "steps": 20, "cfg": 8.0})"},
        PairCase{"plain_int_keeps_next",
                 R"({"input": {"required": {"steps": ["INT"], "mode": [["fixed", "x"]]}}})",
                 R"([20, "fixed"])", R"({"steps": 20, "mode": "fixed"})"},
        PairCase{
            "control_option_any_name",
            R"({"input": {"required": {"n": ["INT", {"control_after_generate": true}], "s": ["STRING"]}}})",
            R"([3, "increment", "a"])", R"({"n": 3, "s": "a"})"},
        PairCase{"capitalised_control_is_a_value",
                 R"({"input": {"required": {"seed": ["INT"], "s": ["STRING"]}}})", R"([3, "Fixed"])",
                 R"({"seed": 3, "s": "Fixed"})"},
        PairCase{"noise_seed_is_controlled",
                 R"({"input": {"required": {"noise_seed": ["INT"], "s": ["STRING"]}}})",
                 R"([3, "fixed", "a"])", R"({"noise_seed": 3, "s": "a"})"},
        PairCase{"seed_last", SAMPLER, "[42]", R"({"seed": 42})"},
        // Older editors saved the control value as a boolean.
        PairCase{"boolean_control_value_skipped", KSAMPLER, "[851616030078638, true, 20, 8, \"euler\", \"normal\", 1]",
                 R"({"seed": 851616030078638, "steps": 20, "cfg": 8, "sampler_name": "euler", "scheduler": "normal", "denoise": 1})"},
        PairCase{"boolean_widget_after_seed_kept",
                 R"({"input": {"required": {"seed": ["INT"], "tiled": ["BOOLEAN"], "steps": ["INT"]}}})",
                 "[7, true, 20]", R"({"seed": 7, "tiled": true, "steps": 20})"},
        PairCase{"control_value_left_over", R"({"input": {"required": {"seed": ["INT"]}}})",
                 R"([42, "randomize"])", R"({"seed": 42})"},
        PairCase{"extra_values_ignored", SAMPLER, "[1, 2, 3.0, 4, 5]",
                 R"({"seed": 1, "steps": 2, "cfg": 3.0})"},
        PairCase{"named_values", SAMPLER, R"({"a": 1, "b": {"x": 1}, "c": {"__value__": [1, 2]}})",
                 R"({"a": 1, "c": {"__value__": [1, 2]}})"},
        PairCase{"no_values", SAMPLER, "null", "{}"}, PairCase{"text_values", SAMPLER, R"("abc")", "{}"},
        PairCase{
            "force_input_consumes_nothing",
            R"({"input": {"required": {"a": ["INT", {"forceInput": true}], "b": [["x", "y"], {"forceInput": 1}],
                     "c": ["STRING"]}}})",
            R"(["v"])", R"({"c": "v"})"},
        PairCase{"optional_after_required",
                 R"({"input": {"optional": {"o": ["STRING"]}, "required": {"r": ["STRING"]}}})",
                 R"(["1", "2"])", R"({"r": "1", "o": "2"})"},
        PairCase{"input_order_decides",
                 R"({"input": {"required": {"a": ["INT"], "b": ["INT"], "c": ["INT"]}},
                     "input_order": {"required": ["c", "zz", "a"]}})",
                 "[1, 2, 3]", R"({"c": 1, "a": 2})"},
        PairCase{"empty_input_order_uses_group_order",
                 R"({"input": {"required": {"a": ["INT"], "b": ["INT"]}}, "input_order": {"required": []}})",
                 "[1, 2]", R"({"a": 1, "b": 2})"},
        PairCase{"empty_spec_is_a_choice", R"({"input": {"required": {"a": [], "b": "INT"}}})", R"(["x", 2])",
                 R"({"a": "x", "b": 2})"},
        PairCase{"no_input_section", "{}", "[1]", "{}"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(OrderedInputs, SplitsTypeAndOptions) {
    // The same INT type is written in three ways: in a list, as a bare string, and with a second
    // element that is no object. All must read as INT with empty options.
    const Json info = parse(R"({"input": {"required": {"a": ["INT"], "b": "INT", "c": [], "d": ["INT", 5],
        "e": ["COMBO", {"options": ["x"]}]}}})");
    const auto inputs = ordered_inputs(info.as_object());
    // The indices below need all five inputs, so the test stops here if one is missing.
    ASSERT_EQ(inputs.size(), 5u);
    for (std::size_t i : {0, 1, 3}) {
        EXPECT_EQ(*inputs[i].type, "INT") << inputs[i].name;
        EXPECT_TRUE(inputs[i].options->empty()) << inputs[i].name;
    }
    // An empty spec reads as a choice list without choices, not as an unknown type.
    EXPECT_EQ(*inputs[2].type, JsonArray{});
    EXPECT_EQ(inputs[4].name, "e");
    EXPECT_EQ(dumps(*inputs[4].options), R"({"options": ["x"]})");
}

struct ComboCase {
    std::string_view name;
    std::string_view spec;  // [type, options]
    bool widget;
    std::string_view choices;  // "none" when combo_options gives none
};

class Choices : public ::testing::TestWithParam<ComboCase> {};

// The two answers are independent: a choice list with forceInput is no widget, yet its choices can
// still be read.
TEST_P(Choices, ReadsWidgetsAndChoiceLists) {
    const Json spec = parse(GetParam().spec);
    // Each spec must have both elements, the second an object, so rows without options write {}.
    const Json& type = spec.as_array()[0];
    const JsonObject& options = spec.as_array()[1].as_object();
    EXPECT_EQ(is_widget(type, options), GetParam().widget);
    const JsonArray* choices = combo_options(type, options);
    EXPECT_EQ(choices ? dumps(*choices) : "none", GetParam().choices);
}

// "none" stands for a null pointer and "[]" for a list that exists but is empty. A COMBO whose
// options are missing or not an array is still a widget, just without choices.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, Choices,
    ::testing::Values(ComboCase{"combo_options", R"(["COMBO", {"options": ["a", "b"]}])", true,
                                R"(["a", "b"])"},
                      ComboCase{"combo_without_options", R"(["COMBO", {}])", true, "none"},
                      ComboCase{"old_choice_list", R"([["x", "y"], {}])", true, R"(["x", "y"])"},
                      ComboCase{"empty_choice_list", R"([[], {}])", true, "[]"},
                      ComboCase{"forced_choice", R"([["x"], {"forceInput": true}])", false, R"(["x"])"},
                      ComboCase{"link_type", R"(["MODEL", {}])", false, "none"},
                      ComboCase{"boolean", R"(["BOOLEAN", {"forceInput": false}])", true, "none"},
                      ComboCase{"options_not_array", R"(["COMBO", {"options": "a"}])", true, "none"}),
    [](const auto& i) { return std::string(i.param.name); });

struct TypeCase {
    std::string_view name;
    // Held as JSON rather than a plain name, so that a row can also pass null or a number.
    std::string_view type;  // JSON
    bool editor_only;
};

class EditorOnly : public ::testing::TestWithParam<TypeCase> {};

TEST_P(EditorOnly, RecognisesEditorTypes) {
    EXPECT_EQ(detail::_is_frontend_only(parse(GetParam().type)), GetParam().editor_only);
}

// Names must match in case, and the (rgthree) suffix alone is not enough: the muter and the label
// count, the LoRA loader does not. Without the suffix "Fast Bypasser" does not count either, and
// values that are not strings give false. The j delimiter is needed because these names contain )"
// at their end.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, EditorOnly,
    ::testing::Values(TypeCase{"note", R"("Note")", true}, TypeCase{"lower_case_note", R"("note")", false},
                      TypeCase{"set_node", R"("SetNode")", true},
                      TypeCase{"rgthree_muter", R"j("Fast Muter (rgthree)")j", true},
                      TypeCase{"rgthree_label", R"j("Label (rgthree)")j", true},
                      TypeCase{"rgthree_other", R"j("Power Lora Loader (rgthree)")j", false},
                      TypeCase{"bypasser_without_rgthree", R"("Fast Bypasser")", false},
                      TypeCase{"sampler", R"("KSampler")", false}, TypeCase{"absent", "null", false},
                      TypeCase{"number", "5", false}),
    [](const auto& i) { return std::string(i.param.name); });

// Both lora_name and strength_model must be among the inputs. A node without any inputs gives
// false instead of throwing, even if its class is LoraLoader.
TEST(IsLora, NeedsLoraNameAndModelStrength) {
    EXPECT_TRUE(
        detail::_is_lora(parse(R"({"inputs": {"lora_name": "a", "strength_model": 1}})").as_object()));
    EXPECT_FALSE(detail::_is_lora(parse(R"({"inputs": {"lora_name": "a"}})").as_object()));
    EXPECT_FALSE(detail::_is_lora(parse(R"({"class_type": "LoraLoader"})").as_object()));
}

}  // namespace
}  // namespace velmora::convert
