/*
 * Checks how a parameter record is built from a list of targets, and how file names are normalised
 * for comparison. The record's type and limits come from the catalogue entry of the first target,
 * or from the JSON value itself when the catalogue has none. Most cases sit in one table that
 * compares compact JSON text, so the order of the fields counts as well as their values.
 */
#include <gtest/gtest.h>

#include "workflows/analyze/builders.hpp"
#include "workflows/analyze/params.hpp"

namespace velmora::analyze::testing {
namespace {

using detail::_norm;
using detail::_param_from_spec;

// One row of the table: an input key, its specification and value as JSON text, and the part of
// the record that depends on them.
struct SpecCase {
    std::string name;
    std::string key;
    std::string spec;      // the input's catalogue specification; "none" for no catalogue entry
    std::string value;     // the input's value as JSON
    std::string expected;  // the record from "type" on, as compact JSON
};
void PrintTo(const SpecCase& c, std::ostream* os) {
    *os << c.name;
}

class ParamFromSpec : public ::testing::TestWithParam<SpecCase> {};

TEST_P(ParamFromSpec, TypesFromCatalogueOrValue) {
    const auto& c = GetParam();
    // With "none" the catalogue stays empty, so class N is unknown and the type has to be derived
    // from the value.
    JsonObject info;
    if (c.spec != "none")
        info["N"] = JsonObject{{"input", JsonObject{{"required", JsonObject{{"x", parse(c.spec)}}}}}};
    PromptBuilder b;
    b.node("1", "N", {{"x", parse(c.value)}});
    // The key passed here is the record's own name and differs from the input name, which is "x"
    // in every row. That is how "seed" can change the type while the specification stays the same.
    const auto p = _param_from_spec(GraphView(b.prompt(), info), c.key, "Label", "sampling", {{"1", "x"}});
    ASSERT_TRUE(p);
    // The fields common to all records are removed from a copy, so that the expected text holds
    // only "type" and what follows it. The value is checked separately below and must come through
    // unchanged.
    JsonObject tail = *p;
    for (const char* k : {"key", "label", "group", "value", "targets"}) erase_key(tail, k);
    EXPECT_EQ(dumps_compact(tail), c.expected);
    EXPECT_EQ(dumps_compact(p->at("value")), dumps_compact(parse(c.value)));
}

// An INT without a step gets 1, but an explicit null step stays null. A FLOAT takes its step, else
// its round, else 0.01, and zero or false counts as not given: {"step": 0} yields 0.01. A COMBO
// without an options list falls back to text. Without a specification, false is typed as int, and
// null or a link as text.
INSTANTIATE_TEST_SUITE_P(
    Params, ParamFromSpec,
    ::testing::Values(
        SpecCase{"int_limits", "steps", R"(["INT", {"min": 1, "max": 100}])", "20",
                 R"({"type":"int","min":1,"max":100,"step":1})"},
        SpecCase{"int_as_seed", "seed", R"(["INT", {"min": 1, "max": 100}])", "20",
                 R"({"type":"seed","min":1,"max":100,"step":1})"},
        SpecCase{"int_step", "width", R"(["INT", {"step": 8}])", "512",
                 R"({"type":"int","min":null,"max":null,"step":8})"},
        SpecCase{"int_null_step", "width", R"(["INT", {"step": null}])", "512",
                 R"({"type":"int","min":null,"max":null,"step":null})"},
        SpecCase{"float_step", "cfg", R"(["FLOAT", {"step": 0.05, "round": 0.001}])", "7.0",
                 R"({"type":"float","min":null,"max":null,"step":0.05})"},
        SpecCase{"float_round", "cfg", R"(["FLOAT", {"round": 0.001}])", "7.0",
                 R"({"type":"float","min":null,"max":null,"step":0.001})"},
        SpecCase{"float_round_false", "cfg", R"(["FLOAT", {"round": false}])", "7.0",
                 R"({"type":"float","min":null,"max":null,"step":0.01})"},
        SpecCase{"float_default_step", "cfg", R"(["FLOAT"])", "7.0",
                 R"({"type":"float","min":null,"max":null,"step":0.01})"},
        SpecCase{"float_zero_step", "cfg", R"(["FLOAT", {"step": 0}])", "7.0",
                 R"({"type":"float","min":null,"max":null,"step":0.01})"},
        SpecCase{"list_choice", "sampler", R"([["a", "b"]])", R"("a")",
                 R"({"type":"select","options":["a","b"]})"},
        SpecCase{"empty_list_choice", "sampler", R"([[]])", R"("a")", R"({"type":"select","options":[]})"},
        SpecCase{"combo_choice", "sampler", R"(["COMBO", {"options": ["a", "b"]}])", R"("b")",
                 R"({"type":"select","options":["a","b"]})"},
        SpecCase{"combo_without_list", "sampler", R"(["COMBO", {}])", R"("b")",
                 R"({"type":"text","multiline":false})"},
        SpecCase{"string_multiline", "prompt", R"(["STRING", {"multiline": true}])", R"("x")",
                 R"({"type":"text","multiline":true})"},
        SpecCase{"string", "prompt", R"(["STRING"])", R"("x")", R"({"type":"text","multiline":false})"},
        SpecCase{"other_type", "prompt", R"(["IMAGE"])", R"(["5", 0])",
                 R"({"type":"text","multiline":false})"},
        SpecCase{"boolean", "flag", R"(["BOOLEAN", {"default": true}])", "true", R"({"type":"bool"})"},
        SpecCase{"no_spec_text", "k", "none", R"("x")", R"({"type":"text"})"},
        SpecCase{"no_spec_float", "k", "none", "1.5", R"({"type":"float"})"},
        SpecCase{"no_spec_int", "k", "none", "3", R"({"type":"int"})"},
        SpecCase{"no_spec_bool_counts_as_int", "k", "none", "false", R"({"type":"int"})"},
        SpecCase{"no_spec_null", "k", "none", "null", R"({"type":"text"})"},
        SpecCase{"no_spec_link", "k", "none", R"(["5", 0])", R"({"type":"text"})"}),
    [](const auto& i) { return i.param.name; });

TEST(ParamFromSpec, FirstTargetDescribesAllAreListed) {
    PromptBuilder b;
    b.node("1", "KSampler", {{"seed", 5}}).node("2", "RandomNoise", {{"noise_seed", 9}});
    const GraphView g(b.prompt(), catalogue());
    // The value 5 and the limits come from node 1 alone; the 9 in node 2 has no effect. The
    // repeated target is kept, so the list isn't reduced to distinct entries.
    const auto p =
        _param_from_spec(g, "seed", "Seed", "sampling", {{"1", "seed"}, {"2", "noise_seed"}, {"1", "seed"}});
    ASSERT_TRUE(p);
    // The maximum is 2^64 - 1, which fits neither a signed 64-bit integer nor a double exactly, so
    // these digits appear only if the number is kept as unsigned.
    EXPECT_EQ(
        dumps_compact(*p),
        R"({"key":"seed","label":"Seed","group":"sampling","value":5,"targets":[["1","seed"],["2","noise_seed"],["1","seed"]],)"
        R"("type":"seed","min":0,"max":18446744073709551615,"step":1})");
    // Node 1 has no "steps" input, yet a record is still made, with a null value. Only an empty
    // target list yields no record, as there is then nothing to describe.
    const auto absent = _param_from_spec(g, "w", "W", "workflow", {{"1", "steps"}});
    EXPECT_TRUE(absent->at("value").is_null());
    EXPECT_FALSE(_param_from_spec(g, "seed", "Seed", "sampling", {}));
}

TEST(Norm, SlashesAndUnicodeLowerCase) {
    // Backslashes become slashes and case is folded, so both spellings of the path compare equal.
    EXPECT_EQ(_norm("SDXL\\Base.safetensors"), "sdxl/base.safetensors");
    EXPECT_EQ(_norm("sdxl/base.safetensors"), "sdxl/base.safetensors");
    // Cyrillic letters and Ä take several bytes in UTF-8, so lowering byte by byte with ASCII
    // rules would leave them as they are.
    EXPECT_EQ(_norm("Модель\\ÄBC.safetensors"), "модель/äbc.safetensors");
}

}  // namespace
}  // namespace velmora::analyze::testing
