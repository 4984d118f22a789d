// What the file fixtures cannot show: the rule functions' own contracts.
#include "model_header/fixtures.hpp"
#include "model_header/header_map.hpp"
#include "support/test_env.hpp"

#include "core/json.hpp"

#include <gtest/gtest.h>

namespace velmora::model_header {
namespace {

// The text must hold a JSON object; the array and number headers further down go through a file
// instead.
JsonObject obj(std::string_view text) {
    return parse(text).as_object();
}

TEST(Shape, GivesANewListOrAnEmptyOne) {
    JsonObject h =
        obj(R"({"a": {"shape": [4, 320]}, "b": 3, "c": {}, "d": {"shape": null}, "e": {"shape": []}})");
    // The result has to be a copy: the 9 appended below must not show up in the header it came
    // from.
    JsonArray sh = detail::_shape(h, "a");
    EXPECT_EQ(dumps(sh), "[4, 320]");
    sh.push_back(9);
    EXPECT_EQ(dumps(h.at("a")), R"({"shape": [4, 320]})");
    // In turn: no such tensor, an entry that is no object, no shape, a null shape, and an empty
    // one.
    for (const char* key : {"missing", "b", "c", "d", "e"})
        EXPECT_TRUE(detail::_shape(h, key).empty()) << key;
}

TEST(DiffusionArch, EmptyHeaderIsAPlainDiffusionModel) {
    const auto [kind, arch] = detect_diffusion_arch_from_keys(JsonObject(), JsonObject());
    EXPECT_EQ(kind, "diffusion");
    EXPECT_FALSE(arch);
}

TEST(DiffusionArch, DoubleBlocksAloneAreNoUnetHere) {
    // The inspection admits double blocks as a diffusion model; the key rules
    // themselves count only the UNet prefixes, so checkpoint parts do not help.
    const auto [kind, arch] = detect_diffusion_arch_from_keys(
        obj(R"({"double_blocks.0.x": {}, "conditioner.x": {}})"), JsonObject());
    EXPECT_EQ(kind, "diffusion");
    EXPECT_FALSE(arch);
}

// The metadata value is full of LoRA names, yet just the tensor names at the top level may count.
TEST(Lora, SkipsTheMetadataKeyAndFindsNothingInIt) {
    const JsonObject h = obj(R"({"__metadata__": {"x.lora_A.y": "lora_unet_down_blocks_0"}})");
    EXPECT_FALSE(is_lora_header(h));
    EXPECT_FALSE(detect_lora_arch(h, JsonObject()));
}

TEST(Compat, HeaderWithoutTheirNamesGivesNothing) {
    EXPECT_TRUE(detect_vae_compat(JsonObject()).empty());
    EXPECT_TRUE(detect_te_compat(JsonObject()).empty());
    // A vision block alone is not enough to name a text encoder's families.
    EXPECT_TRUE(detect_te_compat(obj(R"({"visual.blocks.0.x": {"shape": [1]}})")).empty());
}

TEST(Readers, HeaderThatIsNotAnObjectIsGivenAsItIs) {
    velmora::testing::TempDir dir;
    // The first element spells out std::pair so that the list's type can be deduced; the rest
    // follow it. Trailing spaces in the second header must not reach the line.
    for (const auto& [text, line] : {std::pair{"[]", "[]"}, {"[1, \"a\"]  ", "[1, \"a\"]"}, {"3", "3"}}) {
        testing::write_fixture(dir.path(), {"h.safetensors", testing::st(text), ""});
        EXPECT_EQ(testing::header_line(dir.path() / "h.safetensors"), line);
    }
}

// The readers differ here: the safetensors ones give no value at all, while the GGUF one still
// gives its base record.
TEST(Readers, DirectoryIsNotAModelFile) {
    velmora::testing::TempDir dir;
    EXPECT_FALSE(read_safetensors_header(dir.path()));
    EXPECT_FALSE(inspect_safetensors(dir.path()));
    EXPECT_EQ(dumps(inspect_gguf(dir.path())), R"({"kind": "gguf", "dtype": "gguf", "v": 2})");
}

}  // namespace
}  // namespace velmora::model_header
