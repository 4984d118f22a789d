/*
 * Checks three steps that edit a workflow graph in place: switching VAE coders to their tiled
 * classes, wiring in an external VAE loader instead of the checkpoint's own VAE, and matching
 * model loaders to the file format. Most tests parse a small JSON graph, run one step on it and
 * compare the whole result as dumped text, so untouched nodes, key order and value types are
 * checked along with the intended edit. Tables of cases carry the variations, while plain tests
 * cover defaults, a refusal and the rewiring of larger graphs.
 */
#include <gtest/gtest.h>

#include "workflows/apply/fixtures.hpp"
#include "workflows/apply/steps.hpp"

namespace velmora::apply::testing {
namespace {

using detail::_apply_checkpoint_vae;

// The graph before the step. dec2 already holds a tile_size of 256 ahead of its other inputs, and
// tiled is a tiled decoder from the start, so they show what a switch overwrites and what it
// leaves alone.
constexpr std::string_view CODERS = R"({
  "enc": {"class_type": "VAEEncode", "inputs": {"pixels": ["img", 0], "vae": ["ckpt", 2]}},
  "dec": {"class_type": "VAEDecode", "inputs": {"samples": ["ks", 0], "vae": ["ckpt", 2]}},
  "dec2": {"class_type": "VAEDecode", "inputs": {"tile_size": 256, "samples": ["ks", 0], "vae": ["ckpt", 2]}},
  "tiled": {"class_type": "VAEDecodeTiled", "inputs": {"samples": ["ks", 0], "vae": ["ckpt", 2], "tile_size": 256}}
})";

// Builds the graph expected after a switch to the given tile size. Inputs that a node already has
// keep their place, so dec2 gets the new tile_size in front, while enc and dec get it appended.
// The node that was tiled beforehand keeps its 256 and gains no overlap or temporal inputs.
std::string tiled(int tile) {
    const std::string t = std::to_string(tile);
    return R"({
  "enc": {"class_type": "VAEEncodeTiled", "inputs": {"pixels": ["img", 0], "vae": ["ckpt", 2], "tile_size": )" +
           t +
           R"(, "overlap": 64, "temporal_size": 64, "temporal_overlap": 8}},
  "dec": {"class_type": "VAEDecodeTiled", "inputs": {"samples": ["ks", 0], "vae": ["ckpt", 2], "tile_size": )" +
           t +
           R"(, "overlap": 64, "temporal_size": 64, "temporal_overlap": 8}},
  "dec2": {"class_type": "VAEDecodeTiled", "inputs": {"tile_size": )" +
           t +
           R"(, "samples": ["ks", 0], "vae": ["ckpt", 2], "overlap": 64, "temporal_size": 64, "temporal_overlap": 8}},
  "tiled": {"class_type": "VAEDecodeTiled", "inputs": {"samples": ["ks", 0], "vae": ["ckpt", 2], "tile_size": 256}}
})";
}

struct TileCase {
    std::string name;
    // Empty when the picture size is not known, which counts as too large, so the coders are
    // switched.
    std::optional<std::int64_t> pixels;
    // Switches the coders even for a small picture, such as the 100 pixels of forced_small.
    bool force;
    std::int64_t tile_size;
    // False expects the graph back exactly as it was.
    bool switched;
};
// GoogleTest finds this through argument-dependent lookup and prints the case name on a failure
// instead of the raw bytes of the struct.
void PrintTo(const TileCase& c, std::ostream* os) {
    *os << c.name;
}

class TileDecode : public ::testing::TestWithParam<TileCase> {};

TEST_P(TileDecode, SwitchesCodersAboveTheLimit) {
    const TileCase& c = GetParam();
    JsonObject p = obj(CODERS);
    tile_vae_decode(p, c.pixels, c.force, c.tile_size);
    EXPECT_TRUE(same_json(p, c.switched ? tiled(static_cast<int>(c.tile_size)) : std::string(CODERS)));
}

// The limit is inclusive: 1100000 pixels stay untiled and 1100001 are switched. The 512 case shows
// that the caller's tile size is written, not a fixed 768.
INSTANTIATE_TEST_SUITE_P(Apply, TileDecode,
                         ::testing::Values(TileCase{"at_limit", 1100000, false, 768, false},
                                           TileCase{"one_above", 1100001, false, 768, true},
                                           TileCase{"unknown_size", std::nullopt, false, 768, true},
                                           TileCase{"forced_small", 100, true, 768, true},
                                           TileCase{"caller_tile_size", 2000000, false, 512, true}),
                         [](const auto& i) { return i.param.name; });

// Called with the graph alone, the step must act as for an unknown size with tiles of 768. The
// table above is registered as Apply/TileDecode, so this plain test can share the suite name
// without mixing fixtures.
TEST(TileDecode, DefaultsTileUnknownSizesAt768) {
    JsonObject p = obj(CODERS);
    tile_vae_decode(p);
    EXPECT_TRUE(same_json(p, tiled(768)));
}

TEST(TileDecode, SwitchedNodeWithoutInputsIsRefused) {
    // Forcing the switch means this node must be converted, but it has no inputs object to hold
    // the tile settings. The step has to throw rather than invent one.
    JsonObject p = obj(R"({"dec": {"class_type": "VAEDecode"}})");
    EXPECT_THROW(tile_vae_decode(p, std::nullopt, true), ApplyError);
}

// Both coders read slot 2 of the checkpoint, enc by number and dec by the text "2". Either
// spelling has to count as the same link.
constexpr std::string_view PRESET = R"({
  "ckpt": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "sdxl.safetensors"}},
  "ks": {"class_type": "KSampler", "inputs": {"model": ["ckpt", 0], "seed": 1}},
  "enc": {"class_type": "VAEEncode", "inputs": {"pixels": ["img", 0], "vae": ["ckpt", 2]}},
  "dec": {"class_type": "VAEDecode", "inputs": {"samples": ["ks", 0], "vae": ["ckpt", "2"]}}
})";

TEST(CheckpointVae, WiresTheExternalVaeIntoAPreset) {
    JsonObject p = obj(PRESET);
    // The leading blank belongs to the file name and has to survive into vae_name, although a name
    // made of blanks alone counts as no choice in the table below.
    _apply_checkpoint_vae(p, Json(" sdxl_vae.safetensors"));
    EXPECT_TRUE(same_json(p, R"({
      "ckpt": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "sdxl.safetensors"}},
      "ks": {"class_type": "KSampler", "inputs": {"model": ["ckpt", 0], "seed": 1}},
      "enc": {"class_type": "VAEEncode", "inputs": {"pixels": ["img", 0], "vae": ["velmora_vae", 0]}},
      "dec": {"class_type": "VAEDecode", "inputs": {"samples": ["ks", 0], "vae": ["velmora_vae", 0]}},
      "velmora_vae": {"class_type": "VAELoader", "inputs": {"vae_name": " sdxl_vae.safetensors"}, "_meta": {"title": "External VAE"}}
    })"));
}

// The loader keeps its position between ckpt and dec, since moving it to the end would change the
// dump. It ends up with the new file name and the _meta title it lacked. dec already points at it
// and needs no rewiring.
TEST(CheckpointVae, ReplacesAnEarlierExternalVaeWhereItStands) {
    JsonObject p = obj(R"({
      "ckpt": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "sdxl.safetensors"}},
      "velmora_vae": {"class_type": "VAELoader", "inputs": {"vae_name": "old.safetensors"}},
      "dec": {"class_type": "VAEDecode", "inputs": {"samples": ["ks", 0], "vae": ["velmora_vae", 0]}}
    })");
    _apply_checkpoint_vae(p, Json("new.safetensors"));
    EXPECT_TRUE(same_json(p, R"({
      "ckpt": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "sdxl.safetensors"}},
      "velmora_vae": {"class_type": "VAELoader", "inputs": {"vae_name": "new.safetensors"}, "_meta": {"title": "External VAE"}},
      "dec": {"class_type": "VAEDecode", "inputs": {"samples": ["ks", 0], "vae": ["velmora_vae", 0]}}
    })"));
}

struct VaeCase {
    std::string name;
    std::string graph;
    std::string vae;  // JSON text
};
void PrintTo(const VaeCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckpointVaeUnchanged : public ::testing::TestWithParam<VaeCase> {};

TEST_P(CheckpointVaeUnchanged, LeavesTheGraph) {
    JsonObject p = obj(GetParam().graph);
    // Taken before the call because the step edits p in place.
    const std::string before = dumps(p);
    _apply_checkpoint_vae(p, parse(GetParam().vae));
    EXPECT_EQ(dumps(p), before);
}

// Null, empty, blank and non-text values mean that no external VAE was chosen. In own_vae_node the
// graph has a VAELoader under another id, so the step stays out even though dec still reads the
// checkpoint. In unet_preset the node with the id ckpt is a UNETLoader: the class decides, not the
// id.
INSTANTIATE_TEST_SUITE_P(
    Apply, CheckpointVaeUnchanged,
    ::testing::Values(VaeCase{"null", std::string(PRESET), "null"},
                      VaeCase{"empty", std::string(PRESET), "\"\""},
                      VaeCase{"blanks", std::string(PRESET), "\" \\t \""},
                      VaeCase{"number", std::string(PRESET), "3"},
                      VaeCase{"own_vae_node",
                              R"({"ckpt": {"class_type": "CheckpointLoaderSimple", "inputs": {}},
                                  "vae": {"class_type": "VAELoader", "inputs": {"vae_name": "a"}},
                                  "dec": {"class_type": "VAEDecode", "inputs": {"vae": ["ckpt", 2]}}})",
                              "\"b\""},
                      VaeCase{"unet_preset",
                              R"({"ckpt": {"class_type": "UNETLoader", "inputs": {"unet_name": "u"}},
                                  "dec": {"class_type": "VAEDecode", "inputs": {"vae": ["ckpt", 2]}}})",
                              "\"b\""}),
    [](const auto& i) { return i.param.name; });

// One node as JSON text, before and after the step.
struct QuantCase {
    std::string name;
    std::string node;
    std::string expected;
};
void PrintTo(const QuantCase& c, std::ostream* os) {
    *os << c.name;
}

class QuantLoaders : public ::testing::TestWithParam<QuantCase> {};

TEST_P(QuantLoaders, MatchTheFileFormat) {
    // The step works on a whole graph, so the node is wrapped under the id n.
    JsonObject p = obj(R"({"n": )" + GetParam().node + "}");
    _sync_quant_loaders(p);
    EXPECT_TRUE(same_json(p, R"({"n": )" + GetParam().expected + "}"));
}

// The file extension picks the loader class regardless of letter case, as .GGUF shows. Going to
// GGUF drops weight_dtype or device, and going back adds them as "default", unless weight_dtype is
// already there, which then keeps its value and place. An empty file name tells nothing about the
// format, so that loader stays, as does a node without inputs.
INSTANTIATE_TEST_SUITE_P(
    Apply, QuantLoaders,
    ::testing::Values(
        QuantCase{
            "unet_to_gguf",
            R"({"class_type": "UNETLoader", "inputs": {"unet_name": "flux-Q4.GGUF", "weight_dtype": "fp8"}})",
            R"({"class_type": "UnetLoaderGGUF", "inputs": {"unet_name": "flux-Q4.GGUF"}})"},
        QuantCase{
            "gguf_to_unet",
            R"({"class_type": "UnetLoaderGGUF", "inputs": {"unet_name": "flux.safetensors"}})",
            R"({"class_type": "UNETLoader", "inputs": {"unet_name": "flux.safetensors", "weight_dtype": "default"}})"},
        QuantCase{
            "gguf_to_unet_keeps_dtype",
            R"({"class_type": "UnetLoaderGGUF", "inputs": {"weight_dtype": "fp8", "unet_name": "f.sft"}})",
            R"({"class_type": "UNETLoader", "inputs": {"weight_dtype": "fp8", "unet_name": "f.sft"}})"},
        QuantCase{
            "clip_to_gguf",
            R"({"class_type": "CLIPLoader", "inputs": {"clip_name": "t5.gguf", "type": "flux", "device": "cpu"}})",
            R"({"class_type": "CLIPLoaderGGUF", "inputs": {"clip_name": "t5.gguf", "type": "flux"}})"},
        QuantCase{
            "gguf_to_clip",
            R"({"class_type": "CLIPLoaderGGUF", "inputs": {"clip_name": "t5.safetensors", "type": "flux"}})",
            R"({"class_type": "CLIPLoader", "inputs": {"clip_name": "t5.safetensors", "type": "flux", "device": "default"}})"},
        QuantCase{
            "unet_safetensors_stays",
            R"({"class_type": "UNETLoader", "inputs": {"unet_name": "a.safetensors", "weight_dtype": "fp8"}})",
            R"({"class_type": "UNETLoader", "inputs": {"unet_name": "a.safetensors", "weight_dtype": "fp8"}})"},
        QuantCase{"gguf_empty_name_stays", R"({"class_type": "UnetLoaderGGUF", "inputs": {"unet_name": ""}})",
                  R"({"class_type": "UnetLoaderGGUF", "inputs": {"unet_name": ""}})"},
        QuantCase{"no_inputs_stays", R"({"class_type": "UNETLoader"})", R"({"class_type": "UNETLoader"})"}),
    [](const auto& i) { return i.param.name; });

}  // namespace
}  // namespace velmora::apply::testing
