/*
 * Checks how apply_edit_mode turns a built-in img2img graph into one that edits the canvas by
 * reference, and the helpers that decide whether it can. A test builds a graph with run_graph,
 * applies the edit, then reads back the sampler's links, the nodes added or dropped and the values
 * written to the resolved settings. The call changes both the graph and the settings in place, so
 * tests that expect a refusal compare them with their earlier state. What is expected depends on
 * the preset's family, the node types the engine offers, the canvas form and the installed LoRA
 * files.
 */
#include "catalog/edit_mode.hpp"

#include "catalog/graph.hpp"

#include <gtest/gtest.h>

#include <set>

namespace velmora::catalog {
namespace {

// The id must exist in the preset table, because the iterator from find is dereferenced without a
// comparison with end.
const Preset& preset(std::string_view id) {
    return *PRESET_BY_ID().find(id)->second;
}

// A link is a two-element array of source node id and output slot, so link("encode", 0) dumps as
// ["encode", 0], the form the expected strings use.
Json link(std::string_view nid, int slot) {
    return JsonArray{Json(nid), Json(slot)};
}

enum class Form { plain, mask, empty_frame };

// The built-in graph as value application leaves it for each canvas form:
// an inpainting mask adds "encode_velmora_mask" in front of the sampler; an
// empty frame turns "encode" into an empty latent sized by "encode_velmora_size".
JsonObject run_graph(const Preset& p, Form form) {
    // The first variant's main file name fills the loader, so the preset needs at least one
    // variant; the file itself need not be installed, since the graph is only inspected and not
    // run.
    JsonObject g = build_graph(p, p.variants.front().main.name);
    if (form == Form::mask) {
        // Canvas slot 1 carries the mask and slot 0 the image. The mask node takes over the
        // sampler's link to "encode", so "encode" is still in use afterwards and has to survive
        // the edit.
        g["encode_velmora_mask"] = JsonObject{{"class_type", "SetLatentNoiseMask"},
                                              {"inputs", {{"samples", link("encode", 0)}, {"mask", link("canvas", 1)}}},
                                              {"_meta", {{"title", "Velmora inpaint mask"}}}};
        g["ksampler"].as_object()["inputs"].as_object()["latent_image"] = link("encode_velmora_mask", 0);
    } else if (form == Form::empty_frame) {
        g["encode_velmora_size"] = JsonObject{{"class_type", "GetImageSize"},
                                              {"inputs", {{"image", link("canvas", 0)}}},
                                              {"_meta", {{"title", "Velmora image size"}}}};
        // The node is replaced under the same key, so existing links to "encode" stay valid and
        // now receive an empty latent of the canvas size.
        g["encode"] = JsonObject{{"class_type", p.empty_latent},
                                 {"inputs",
                                  {{"width", link("encode_velmora_size", 0)},
                                   {"height", link("encode_velmora_size", 1)},
                                   {"batch_size", 1}}},
                                 {"_meta", {{"title", "Velmora empty latent"}}}};
    }
    return g;
}

std::set<std::string> ids(const JsonObject& g) {
    std::set<std::string> out;
    for (const auto& kv : g) out.emplace(kv.key());
    return out;
}

// Set difference a without b. Called in both directions on the ids before and after an edit, it
// gives first the added and then the removed nodes.
std::set<std::string> minus(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::set<std::string> out;
    for (const auto& x : a)
        if (!b.contains(x)) out.insert(x);
    return out;
}

// Returns the input as dumped JSON, so links and numbers compare as text and 1.0 differs from 1.
// An absent input gives "-", but an absent node makes at() throw and fails the test.
std::string in(const JsonObject& g, std::string_view nid, std::string_view input) {
    const auto& inputs = g.at(nid).at("inputs").as_object();
    return inputs.contains(input) ? dumps(inputs.at(input)) : "-";
}

std::string cls(const JsonObject& g, std::string_view nid) {
    return std::string(g.at(nid).at("class_type").as_string());
}

// The sampler fields hold dumped JSON as returned by in(), with "-" for an input the sampler does
// not have. The sets are exact: an extra node fails the case just as a lacking one does.
struct EditCase {
    const char* name;
    const char* preset;
    NodeTypes nodes;
    Form form;
    // The sampler's positive, negative and latent_image afterwards.
    const char* positive;
    const char* negative;
    const char* latent;
    std::set<std::string> added;
    std::set<std::string> removed;
};

class EditMode : public ::testing::TestWithParam<EditCase> {};

// Runs one row of the table below through the edit and compares the sampler's links and the node
// ids with those taken before the call.
TEST_P(EditMode, RewiresTheSampler) {
    const EditCase& c = GetParam();
    JsonObject g = run_graph(preset(c.preset), c.form);
    const auto before = ids(g);
    // The denoise of 0.6 must be raised to 1.0, while the seed stands for a setting the edit has
    // no business with and must come through unchanged.
    JsonObject resolved{{"denoise", 0.6}, {"seed", 5}};
    // The LoRA is listed for each family so that the MOSS rows get their loader node and no
    // warning; the other rows must not react to it.
    const InstalledMap installed{{"loras", {"moss_image_edit_lora_rank_64_bf16.safetensors"}}};
    EXPECT_EQ(apply_edit_mode(g, preset(c.preset), resolved, c.nodes, &installed), std::nullopt);
    EXPECT_EQ(in(g, "ksampler", "positive"), c.positive);
    EXPECT_EQ(in(g, "ksampler", "negative"), c.negative);
    EXPECT_EQ(in(g, "ksampler", "latent_image"), c.latent);
    EXPECT_EQ(minus(ids(g), before), c.added);
    EXPECT_EQ(minus(before, ids(g)), c.removed);
    // Comparing the dumped text also pins the type: an integer 1 would print without the fraction.
    EXPECT_EQ(dumps(resolved.at("denoise")), "1.0");
    EXPECT_EQ(resolved.at("edit_mode"), true);
    EXPECT_EQ(resolved.at("seed"), 5);
    // If "encode" survives it must still encode the canvas. The empty-frame form is let through
    // here; FluxSingleReferenceEncodesTheCanvas checks its node in full.
    EXPECT_TRUE(!g.contains("encode") || cls(g, "encode") == "VAEEncode" || c.form == Form::empty_frame);
}

// Offers both reference nodes, so the rows using it also show that ReferenceMultiLatent is
// preferred: they expect one edit_ref instead of the edit_ref_pos and edit_ref_neg pair.
const NodeTypes MULTI{"ReferenceMultiLatent", "ReferenceLatent"};
const NodeTypes SINGLE{"ReferenceLatent"};
// The _BLEND sets add DifferentialDiffusion. Paired with the mask form, they make the edit insert
// edit_diff_diff into the model chain; masked rows without that node type expect no such
// insertion.
const NodeTypes SINGLE_BLEND{"ReferenceLatent", "DifferentialDiffusion"};
const NodeTypes QWEN{"TextEncodeQwenImage21"};
const NodeTypes QWEN_BLEND{"TextEncodeQwenImage21", "DifferentialDiffusion"};
const NodeTypes MOSS_NODES{"TextEncodeMOSSImageEdit"};
const NodeTypes MOSS_BLEND{"TextEncodeMOSSImageEdit", "DifferentialDiffusion"};

using S = std::set<std::string>;

// With a mask the sampler keeps encode_velmora_mask as its latent, so "encode" stays. Without one
// the latent comes from the reference node's slot 2, from enc slot 2 or from a new edit_latent,
// and "encode" goes once nothing reads it. The single-reference rows keep it, since both reference
// nodes read it. An empty frame also loses its old size node. The qwen21-turbo rows show "-"
// because their sampler has no positive or negative input. The lambda names each case after its
// first field, which googletest requires to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Families, EditMode,
    ::testing::Values(
        EditCase{"flux_multi_plain", "flux2-klein-4b", MULTI, Form::plain, R"(["edit_ref", 0])", R"(["edit_ref", 1])",
                 R"(["edit_ref", 2])", S{"edit_ref"}, S{"encode"}},
        EditCase{"flux_multi_mask", "flux2-klein-4b", MULTI, Form::mask, R"(["edit_ref", 0])", R"(["edit_ref", 1])",
                 R"(["encode_velmora_mask", 0])", S{"edit_ref"}, S{}},
        EditCase{"flux_multi_empty", "flux2-klein-9b", MULTI, Form::empty_frame, R"(["edit_ref", 0])",
                 R"(["edit_ref", 1])", R"(["edit_ref", 2])", S{"edit_ref"}, S{"encode", "encode_velmora_size"}},
        EditCase{"flux_single_plain", "flux3-klein", SINGLE, Form::plain, R"(["edit_ref_pos", 0])",
                 R"(["edit_ref_neg", 0])", R"(["edit_latent", 0])",
                 S{"edit_ref_pos", "edit_ref_neg", "edit_size", "edit_latent"}, S{}},
        EditCase{"flux_single_mask", "flux3-klein", SINGLE, Form::mask, R"(["edit_ref_pos", 0])",
                 R"(["edit_ref_neg", 0])", R"(["encode_velmora_mask", 0])", S{"edit_ref_pos", "edit_ref_neg"}, S{}},
        EditCase{"flux_single_mask_blend", "flux3-klein-base", SINGLE_BLEND, Form::mask, R"(["edit_ref_pos", 0])",
                 R"(["edit_ref_neg", 0])", R"(["encode_velmora_mask", 0])",
                 S{"edit_ref_pos", "edit_ref_neg", "edit_diff_diff"}, S{}},
        EditCase{"flux_single_empty", "flux3-klein", SINGLE, Form::empty_frame, R"(["edit_ref_pos", 0])",
                 R"(["edit_ref_neg", 0])", R"(["edit_latent", 0])",
                 S{"edit_ref_pos", "edit_ref_neg", "edit_size", "edit_latent"}, S{"encode_velmora_size"}},
        EditCase{"qwen_turbo_plain", "qwen21-turbo", QWEN, Form::plain, "-", "-", R"(["enc", 2])", S{}, S{"encode"}},
        EditCase{"qwen_turbo_mask_blend", "qwen21-turbo", QWEN_BLEND, Form::mask, "-", "-",
                 R"(["encode_velmora_mask", 0])", S{"edit_diff_diff"}, S{}},
        EditCase{"qwen_empty", "qwen21", QWEN, Form::empty_frame, R"(["enc", 0])", R"(["enc", 1])", R"(["enc", 2])",
                 S{}, S{"encode", "encode_velmora_size"}},
        EditCase{"moss_plain", "moss-image", MOSS_NODES, Form::plain, R"(["pos", 0])", R"(["neg", 0])",
                 R"(["edit_latent", 0])", S{"edit_moss_lora", "edit_size", "edit_latent"}, S{"encode"}},
        EditCase{"moss_mask_blend", "moss-image-base", MOSS_BLEND, Form::mask, R"(["pos", 0])", R"(["neg", 0])",
                 R"(["encode_velmora_mask", 0])", S{"edit_moss_lora", "edit_diff_diff"}, S{}},
        EditCase{"moss_empty", "moss-image", MOSS_NODES, Form::empty_frame, R"(["pos", 0])", R"(["neg", 0])",
                 R"(["edit_latent", 0])", S{"edit_moss_lora", "edit_size", "edit_latent"},
                 S{"encode", "encode_velmora_size"}}),
    [](const auto& info) { return std::string(info.param.name); });

// In the empty-frame form "encode" starts as an empty latent, which is useless as a reference. The
// edit must turn it back into a VAEEncode of the canvas, while the sampler starts from the
// separate edit_latent.
TEST(EditModeNodes, FluxSingleReferenceEncodesTheCanvas) {
    JsonObject g = run_graph(preset("flux3-klein"), Form::empty_frame);
    JsonObject resolved;
    apply_edit_mode(g, preset("flux3-klein"), resolved, SINGLE);
    EXPECT_EQ(dumps(g.at("encode")), R"({"class_type": "VAEEncode", "inputs": {"pixels": ["canvas", 0], )"
                                     R"("vae": ["vae", 0]}, "_meta": {"title": "Canvas \u2192 reference latent"}})");
    EXPECT_EQ(cls(g, "edit_latent"), "EmptyFlux2LatentImage");
    EXPECT_EQ(in(g, "edit_ref_pos", "conditioning"), R"(["pos", 0])");
    EXPECT_EQ(in(g, "edit_ref_neg", "latent"), R"(["encode", 0])");
}

TEST(EditModeNodes, FluxMultiReference) {
    JsonObject g = run_graph(preset("flux2-klein-4b"), Form::plain);
    JsonObject resolved;
    apply_edit_mode(g, preset("flux2-klein-4b"), resolved, MULTI);
    // The image input is spelled images.image0 here, but images.image_1 on the Qwen node and
    // images.image_0 on the MOSS node, so the spellings cannot be shared.
    EXPECT_EQ(dumps(g.at("edit_ref").at("inputs")),
              R"({"positive": ["pos", 0], "negative": ["neg", 0], "vae": ["vae", 0], )"
              R"("resolution": "keep resolution", "images.image0": ["canvas", 0]})");
}

// This preset's sampler takes neither model nor denoise directly: the model enters through
// "guider" and the strength through a "denoise" node. The edit has to find them there, and the
// canvas goes into the prompt node "enc" itself.
TEST(EditModeNodes, QwenPromptTakesTheCanvas) {
    JsonObject g = run_graph(preset("qwen21-turbo"), Form::mask);
    JsonObject resolved;
    apply_edit_mode(g, preset("qwen21-turbo"), resolved, QWEN_BLEND);
    EXPECT_EQ(dumps(g.at("enc").at("inputs")),
              R"({"clip": ["clip", 0], "prompt": "", "negative_prompt": "", "resolution": 0, "vae": ["vae", 0], )"
              R"("images.image_1": ["canvas", 0]})");
    EXPECT_EQ(in(g, "denoise", "denoise"), "1.0");
    // The blend node is spliced between patch0 and the guider, so the guider must read it and it
    // must read the guider's former source.
    EXPECT_EQ(in(g, "guider", "model"), R"(["edit_diff_diff", 0])");
    EXPECT_EQ(in(g, "edit_diff_diff", "model"), R"(["patch0", 0])");
    EXPECT_EQ(in(g, "ksampler", "model"), "-");
}

TEST(EditModeNodes, MossPromptsPatchCfgAndLoraChain) {
    JsonObject g = run_graph(preset("moss-image"), Form::mask);
    // The old node's "text" must move to "prompt" in the new node class. The negative text is set
    // to the number 7 to show that a value that is not a string is carried over as the text "7".
    g["pos"].as_object()["inputs"].as_object()["text"] = "a red hat";
    g["neg"].as_object()["inputs"].as_object()["text"] = 7;
    // A cfg of 2.5 is expected to be raised to 4.0 both in the sampler and in the resolved
    // settings, so that the two agree.
    JsonObject resolved{{"cfg", 2.5}};
    const InstalledMap installed{
        {"loras", {"b/moss_image_edit_lora_rank_64_bf16.safetensors", "a\\MOSS_Image_Edit_LoRA_Rank_64_BF16.safetensors"}}};
    EXPECT_EQ(apply_edit_mode(g, preset("moss-image"), resolved, MOSS_BLEND, &installed), std::nullopt);
    // The last literal uses the delimiter j because its text contains a closing bracket followed
    // by a quote, in "Prompt (Edit)", which would end a plain raw string early.
    EXPECT_EQ(dumps(g.at("pos")),
              R"({"class_type": "TextEncodeMOSSImageEdit", "inputs": {"clip": ["clip", 0], "prompt": "a red hat", )"
              R"("vae": ["vae", 0], "edit_format": "Moss-Image-Edit", "images.image_0": ["canvas", 0], )"
              R"j("image_strength": 1.0}, "_meta": {"title": "Prompt (Edit)"}})j");
    EXPECT_EQ(in(g, "neg", "prompt"), R"("7")");
    EXPECT_EQ(in(g, "patch0", "end_percent"), "1.0");
    EXPECT_EQ(in(g, "ksampler", "cfg"), "4.0");
    EXPECT_EQ(dumps(resolved.at("cfg")), "4.0");
    // Model chain: patch, edit LoRA, mask blend; of two copies the first name in byte order.
    EXPECT_EQ(in(g, "edit_moss_lora", "model"), R"(["patch0", 0])");
    EXPECT_EQ(in(g, "edit_moss_lora", "lora_name"), R"("a\\MOSS_Image_Edit_LoRA_Rank_64_BF16.safetensors")");
    EXPECT_EQ(in(g, "edit_diff_diff", "model"), R"(["edit_moss_lora", 0])");
    EXPECT_EQ(in(g, "ksampler", "model"), R"(["edit_diff_diff", 0])");
}

// Shows the other side of the cfg rule: 2.5 is raised to 4.0 in the test above, but 3.5 is kept in
// both the graph and the settings.
TEST(EditModeNodes, MossCfgThreePointFiveStays) {
    JsonObject g = run_graph(preset("moss-image"), Form::plain);
    g["ksampler"].as_object()["inputs"].as_object()["cfg"] = 3.5;
    JsonObject resolved{{"cfg", 3.5}};
    apply_edit_mode(g, preset("moss-image"), resolved, MOSS_NODES);
    EXPECT_EQ(in(g, "ksampler", "cfg"), "3.5");
    EXPECT_EQ(dumps(resolved.at("cfg")), "3.5");
    // A cfg that is not a number (a link to another node) is left alone.
    JsonObject linked = run_graph(preset("moss-image"), Form::plain);
    linked["ksampler"].as_object()["inputs"].as_object()["cfg"] = link("cfg_node", 0);
    // The settings start without a cfg, and the edit must not invent one when the sampler's own
    // cfg is a link.
    JsonObject none;
    apply_edit_mode(linked, preset("moss-image"), none, MOSS_NODES);
    EXPECT_EQ(in(linked, "ksampler", "cfg"), R"(["cfg_node", 0])");
    EXPECT_FALSE(none.contains("cfg"));
}

// Covers the ways the edit LoRA can be left out: already loaded by the user, known to be absent,
// or no list of installed files given.
TEST(EditModeNodes, MossLoraLoadedOnceAndWarnings) {
    const std::string lora_warning =
        "MOSS-Image Edit LoRA не найдена (moss_image_edit_lora_rank_64_bf16.safetensors) — редактирование может "
        "почти не менять изображение";
    {
        JsonObject g = run_graph(preset("moss-image"), Form::plain);
        // The loader has another id, a folder and upper-case letters, so a match shows that the
        // base name is compared without case. Loading the file a second time would apply its
        // weights twice.
        g["user_lora"] = JsonObject{{"class_type", "LoraLoaderModelOnly"},
                                    {"inputs", {{"lora_name", "Other\\MOSS_IMAGE_EDIT_LORA_RANK_64_BF16.safetensors"}}},
                                    {"_meta", {{"title", "LoRA"}}}};
        JsonObject resolved;
        // The file is listed as installed, so the absent edit_moss_lora can only come from the
        // loader already in the graph.
        const InstalledMap installed{{"loras", {"moss_image_edit_lora_rank_64_bf16.safetensors"}}};
        EXPECT_EQ(apply_edit_mode(g, preset("moss-image"), resolved, MOSS_NODES, &installed), std::nullopt);
        EXPECT_FALSE(g.contains("edit_moss_lora"));
    }
    {
        JsonObject g = run_graph(preset("moss-image"), Form::plain);
        JsonObject resolved;
        // An empty map says the file is not there, which earns the warning; the null default in
        // the next block says nothing about files and must stay silent. Even with the warning the
        // edit goes ahead, as edit_latent and edit_mode show.
        const InstalledMap empty;
        EXPECT_EQ(apply_edit_mode(g, preset("moss-image"), resolved, MOSS_NODES, &empty), lora_warning);
        EXPECT_TRUE(g.contains("edit_latent"));
        EXPECT_EQ(resolved.at("edit_mode"), true);
    }
    {
        JsonObject g = run_graph(preset("moss-image"), Form::plain);
        JsonObject resolved;
        EXPECT_EQ(apply_edit_mode(g, preset("moss-image"), resolved, MOSS_NODES), std::nullopt);
        EXPECT_FALSE(g.contains("edit_moss_lora"));
    }
}

TEST(EditModeNodes, MissingEngineNodesLeaveGraphAlone) {
    struct Case {
        const char* preset;
        NodeTypes nodes;
        std::optional<std::string> warning;
    };
    // A node type of another family does not help, as flux3-klein with only the Qwen node shows.
    // The krea2-turbo and sdxl rows expect no warning, because those presets have no edit mode to
    // miss.
    const Case cases[] = {
        {"flux2-klein-4b", {},
         "Узел ReferenceMultiLatent/ReferenceLatent не найден в ComfyUI — использован обычный img2img"},
        {"flux3-klein", {"TextEncodeQwenImage21"},
         "Узел ReferenceMultiLatent/ReferenceLatent не найден в ComfyUI — использован обычный img2img"},
        {"qwen21", {"ReferenceLatent"}, "Узел TextEncodeQwenImage21 не найден — использован обычный img2img"},
        {"moss-image", {}, "Узел TextEncodeMOSSImageEdit не найден в ComfyUI — использован обычный img2img"},
        {"krea2-turbo", MULTI, std::nullopt},
        {"sdxl", MOSS_NODES, std::nullopt},
    };
    for (const Case& c : cases) {
        JsonObject g = run_graph(preset(c.preset), Form::plain);
        // The copy is taken before the call, so the comparison catches a graph that was half
        // changed before the missing node was noticed.
        const JsonObject before = g;
        // The denoise must stay at 0.5 and no edit_mode key may appear, since the run goes on as
        // plain img2img at the chosen strength.
        JsonObject resolved{{"denoise", 0.5}};
        const InstalledMap empty;
        EXPECT_EQ(apply_edit_mode(g, preset(c.preset), resolved, c.nodes, &empty), c.warning) << c.preset;
        EXPECT_EQ(g, before) << c.preset;
        EXPECT_EQ(dumps(resolved), R"({"denoise": 0.5})") << c.preset;
    }
    // A graph holding a sampler but no canvas is not one of the built-in kind. It is passed over
    // without a warning, even though the Qwen node is available.
    JsonObject not_builtin{{"ksampler", JsonObject{{"class_type", "KSampler"}, {"inputs", JsonObject{}}}}};
    JsonObject resolved;
    EXPECT_EQ(apply_edit_mode(not_builtin, preset("qwen21"), resolved, QWEN), std::nullopt);
    EXPECT_EQ(not_builtin.size(), 1u);
}

// A sampler may set its strength by a start step instead of denoise. Step 3 must return to 0 so
// that sampling covers the whole schedule, and no denoise input may be added to the node, though
// the resolved settings still record 1.0.
TEST(EditModeNodes, StartStepResetWithoutDenoiseInput) {
    JsonObject g = run_graph(preset("flux2-klein-4b"), Form::plain);
    auto& ks = g["ksampler"].as_object()["inputs"].as_object();
    erase_key(ks, "denoise");
    ks["start_at_step"] = 3;
    JsonObject resolved;
    apply_edit_mode(g, preset("flux2-klein-4b"), resolved, MULTI);
    EXPECT_EQ(in(g, "ksampler", "start_at_step"), "0");
    EXPECT_EQ(in(g, "ksampler", "denoise"), "-");
    EXPECT_EQ(dumps(resolved), R"({"denoise": 1.0, "edit_mode": true})");
}

TEST(EditModeNodes, GraphWithoutInputsMapsIsRefusedUntouched) {
    // Having both "canvas" and "ksampler", this graph is not passed over like the one in the
    // previous test but one; the lack of "inputs" must raise an error instead.
    JsonObject g{{"canvas", JsonObject{}}, {"ksampler", JsonObject{{"class_type", "KSampler"}}}};
    JsonObject resolved;
    EXPECT_THROW(apply_edit_mode(g, preset("flux2-klein-4b"), resolved, MULTI), std::invalid_argument);
    JsonObject qwen = run_graph(preset("qwen21"), Form::plain);
    erase_key(qwen["enc"].as_object(), "inputs");
    // The snapshot is taken after "inputs" is erased, so equality means that the throwing call
    // added, removed and rewired nothing. The edit therefore has to check the nodes it needs
    // before its first change.
    const JsonObject before = qwen;
    EXPECT_THROW(apply_edit_mode(qwen, preset("qwen21"), resolved, QWEN), std::invalid_argument);
    EXPECT_EQ(qwen, before);
    // Both failed calls share this object, so one check covers them: neither may leave edit_mode
    // or denoise behind.
    EXPECT_TRUE(resolved.empty());
}

// Without a node set the answer rests on the preset's family alone, so qwen21 is true. With a set,
// the family's own node must be in it, so the same preset is false for the MOSS nodes.
TEST(SupportsEdit, ByFamilyAndNodes) {
    EXPECT_FALSE(supports_edit(preset("krea2-turbo"), MULTI));
    EXPECT_FALSE(supports_edit(preset("sdxl")));
    EXPECT_TRUE(supports_edit(preset("qwen21")));
    EXPECT_TRUE(supports_edit(preset("qwen21"), QWEN));
    EXPECT_FALSE(supports_edit(preset("qwen21"), MOSS_NODES));
    EXPECT_TRUE(supports_edit(preset("flux3-klein"), SINGLE));
    EXPECT_FALSE(supports_edit(preset("flux2-klein-9b"), QWEN));
    EXPECT_TRUE(supports_edit(preset("moss-image"), MOSS_NODES));
}

TEST(ResolveMossEditLora, ByBaseNameInByteOrder) {
    EXPECT_EQ(_resolve_moss_edit_lora(nullptr), std::nullopt);
    const InstalledMap none;
    EXPECT_EQ(_resolve_moss_edit_lora(&none), std::nullopt);
    // The right file name under another folder key does not count; the lookup reads the "loras"
    // list.
    const InstalledMap other{{"vae", {"moss_image_edit_lora_rank_64_bf16.safetensors"}}};
    EXPECT_EQ(_resolve_moss_edit_lora(&other), std::nullopt);
    // Two entries match by base name, and the full names decide: "edit/" sorts before "sub\", so
    // the last one listed is returned, with its folder and original spelling.
    const InstalledMap two{{"loras",
                            {"z.safetensors", "sub\\Moss_Image_Edit_Lora_Rank_64_BF16.safetensors",
                             "edit/moss_image_edit_lora_rank_64_bf16.safetensors"}}};
    EXPECT_EQ(_resolve_moss_edit_lora(&two), "edit/moss_image_edit_lora_rank_64_bf16.safetensors");
}

}  // namespace
}  // namespace velmora::catalog
