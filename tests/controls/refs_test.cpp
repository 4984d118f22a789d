/*
 * Tests how control steps find and move connections in a node graph, and how a wanted file name is
 * matched to an installed one. A link is a pair of node id and output index. graph_refs gives the
 * endpoints expected for a preset, live_refs reads them from the consumers in an actual graph, and
 * _rewire then points consumers of one output at another. Most cases compare JSON text, so member
 * order counts as well.
 */
#include "controls/refs.hpp"
#include "test_presets.hpp"

#include <gtest/gtest.h>

namespace velmora::controls {
namespace {

using test::graph;
using test::input;
using test::preset;

// Expected links of one family as JSON text; the latent is the same for all families and is
// therefore added in the test.
struct RefsRow {
    const char* family;
    const char* model;
    const char* vae;
    const char* pos;
    const char* neg;
};

// Every preset's catalog graph: its endpoints, and live_refs reads the same.
TEST(GraphRefs, EveryPreset) {
    // Families differ in who supplies an output: the sd15 checkpoint gives the model at 0 and the
    // VAE at 2, patch0 stands between loader and sampler for three families, and the qwen encoder
    // gives both conditionings itself, at 0 and 1.
    const RefsRow rows[] = {
        {"sd15", R"(["ckpt", 0])", R"(["ckpt", 2])", R"(["pos", 0])", R"(["neg", 0])"},
        {"sdxl", R"(["ckpt", 0])", R"(["ckpt", 2])", R"(["pos", 0])", R"(["neg", 0])"},
        {"krea2", R"(["unet", 0])", R"(["vae", 0])", R"(["pos", 0])", R"(["neg", 0])"},
        {"flux2", R"(["unet", 0])", R"(["vae", 0])", R"(["pos", 0])", R"(["neg", 0])"},
        {"flux3", R"(["unet", 0])", R"(["vae", 0])", R"(["pos", 0])", R"(["neg", 0])"},
        {"moss", R"(["patch0", 0])", R"(["vae", 0])", R"(["pos", 0])", R"(["neg", 0])"},
        {"zimage", R"(["patch0", 0])", R"(["vae", 0])", R"(["pos", 0])", R"(["neg", 0])"},
        {"qwen", R"(["patch0", 0])", R"(["vae", 0])", R"(["enc", 0])", R"(["enc", 1])"},
    };
    int seen = 0;
    for (const auto& [id, p] : catalog::PRESET_BY_ID()) {
        const RefsRow* row = nullptr;
        for (const RefsRow& r : rows)
            if (p->family == r.family) row = &r;
        // A preset of a family not listed above fails here, so a new family needs its row.
        ASSERT_NE(row, nullptr) << id;
        const JsonObject refs = graph_refs(*p);
        const std::string want = std::string("{\"model\": ") + row->model + ", \"vae\": " + row->vae +
                                 ", \"pos\": " + row->pos + ", \"neg\": " + row->neg + ", \"latent\": [\"encode\", 0]}";
        EXPECT_EQ(dumps(refs), want) << id;
        const JsonObject g = catalog::build_graph(*p, "m.safetensors", "t.safetensors", "v.safetensors");
        const JsonObject live = live_refs(g, *p);
        EXPECT_EQ(dumps(live.at("pos")), dumps(refs.at("pos"))) << id;
        EXPECT_EQ(dumps(live.at("neg")), dumps(refs.at("neg"))) << id;
        ++seen;
    }
    // Makes sure that the loop really ran over the expected presets; a new preset changes this
    // number.
    EXPECT_EQ(seen, 14);
}

TEST(LiveRefs, NoConsumersGiveGraphRefs) {
    // An empty graph has no consumers to read from, so each endpoint falls back to the preset's
    // own.
    EXPECT_EQ(dumps(live_refs(JsonObject{}, preset("sd15"))), dumps(graph_refs(preset("sd15"))));
}

TEST(LiveRefs, GuiderBeforeSamplerAndLenientLinks) {
    JsonObject p = parse(R"({
        "guider": {"class_type": "CFGGuider", "inputs": {"model": ["lora", 0], "positive": ["velmora_krea_steer", 0],
                   "negative": ["n", 0]}},
        "ksampler": {"class_type": "SamplerCustomAdvanced", "inputs": {"model": ["other", 0],
                     "latent_image": ["empty", "0"]}},
        "decode": {"class_type": "VAEDecode", "inputs": {"vae": ["ext", 0, 1]}}})").as_object();
    const JsonObject refs = live_refs(p, preset("krea2-turbo"));
    // The guider's model wins over the sampler's "other", and the latent comes from the sampler,
    // the only node that has one. The index "0" is accepted as 0, but a link of three parts is not
    // a link, so the VAE falls back to the preset's.
    EXPECT_EQ(dumps(refs), R"({"model": ["lora", 0], "vae": ["vae", 0], "pos": ["velmora_krea_steer", 0], )"
                           R"("neg": ["n", 0], "latent": ["empty", 0]})");
}

TEST(Rewire, MovesConsumersNotSkipped) {
    JsonObject p = graph("sd15");
    p["new"] = JsonObject{{"class_type", "X"}, {"inputs", JsonObject{{"model", link("ckpt", 0)}}}};
    const Json dst = link("new", 0);
    // The new node reads the very output that it replaces. Without the skip entry it would be
    // linked to itself.
    _rewire(p, link("ckpt", 0), dst, {"new"});
    EXPECT_EQ(dumps(input(p, "ksampler", "model")), R"(["new", 0])");
    EXPECT_EQ(dumps(input(p, "new", "model")), R"(["ckpt", 0])");
    // The output index has to match too: output 2 of the same node keeps its consumer.
    EXPECT_EQ(dumps(input(p, "decode", "vae")), R"(["ckpt", 2])");
    // Each rewired input is its own list.
    p["ksampler"].as_object()["inputs"].as_object()["model"].as_array()[0] = "changed";
    EXPECT_EQ(dumps(dst), R"(["new", 0])");
}

TEST(Rewire, SkipZeroAndTextIds) {
    for (const bool skip_zero : {true, false}) {
        JsonObject p = graph("krea2-turbo");
        ASSERT_EQ(test::node(p, "neg").at("class_type"), "ConditioningZeroOut");
        // The index is text here, and the link must still be recognised as equal to ["pos", 0].
        p["ksampler"].as_object()["inputs"].as_object()["positive"] = parse(R"(["pos", "0"])");
        _rewire(p, parse(R"(["pos", 0])"), link("ref", 0), {}, skip_zero);
        EXPECT_EQ(dumps(input(p, "ksampler", "positive")), R"(["ref", 0])");
        // With skip_zero, the ConditioningZeroOut node keeps reading the original conditioning;
        // without it, the node is moved like any other consumer.
        EXPECT_EQ(dumps(input(p, "neg", "conditioning")), skip_zero ? R"(["pos", 0])" : R"(["ref", 0])");
    }
}

TEST(ResolveFile, Table) {
    const catalog::NameSet installed = {"Sub\\CONTROL_V11P_SD15_CANNY_FP16.safetensors", "a/depth.safetensors",
                                        "depth.safetensors", "x/y/tile.pth"};
    // Case and subfolder are ignored, and the result is the installed spelling.
    EXPECT_EQ(_resolve_file("control_v11p_sd15_canny_fp16.safetensors", installed),
              "Sub\\CONTROL_V11P_SD15_CANNY_FP16.safetensors");
    // An exact name wins over the same name in a folder.
    EXPECT_EQ(_resolve_file("depth.safetensors", installed), "depth.safetensors");
    EXPECT_EQ(_resolve_file("Tile.PTH", installed), "x/y/tile.pth");
    // A wanted name with a folder is not shortened, so part of the path matches nothing while the
    // full path below does.
    EXPECT_EQ(_resolve_file("y/tile.pth", installed), std::nullopt);
    EXPECT_EQ(_resolve_file("x/y/tile.pth", installed), "x/y/tile.pth");
    EXPECT_EQ(_resolve_file("none.safetensors", installed), std::nullopt);
}

}  // namespace
}  // namespace velmora::controls
