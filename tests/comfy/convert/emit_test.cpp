// The conversion driver: which nodes reach the API prompt, in which order,
// with which inputs, and the conversion record beside it.
#include "comfy/convert/builders.hpp"

#include <gtest/gtest.h>

namespace velmora::convert {
namespace {

using testing::convert;
using testing::GraphBuilder;

// Keeps the object's own iteration order, so comparing the result with a vector checks the order
// of the entries as well as which ones are there.
std::vector<std::string> keys(const JsonObject& obj) {
    std::vector<std::string> out;
    for (const auto& kv : obj) out.emplace_back(kv.key());
    return out;
}

// Loader 4 and latent 5 feed sampler 3.
GraphBuilder sampler_graph() {
    GraphBuilder g;
    // The order of the out calls sets the slot numbers: MODEL is 0, CLIP is 1 and VAE is 2. Links
    // made here and in the tests name outputs by these numbers.
    g.node(4, "CheckpointLoaderSimple", JsonArray{"a.safetensors"})
        .out(4, "MODEL")
        .out(4, "CLIP")
        .out(4, "VAE");
    g.node(5, "EmptyLatentImage", JsonArray{512, 512, 1}).out(5, "LATENT");
    // The inputs take slots 0 to 3 in this order, so a test that adds one more input to node 3
    // links it at slot 4. "randomize" sits after the seed among the widget values but belongs to
    // no prompt input, and steps must still come out as 20.
    g.node(3, "KSampler", JsonArray{42, "randomize", 20, 8.0, "euler", "normal", 1.0})
        .in(3, "model", "MODEL")
        .in(3, "positive", "CONDITIONING")
        .in(3, "negative", "CONDITIONING")
        .in(3, "latent_image", "LATENT")
        .out(3, "LATENT");
    // The arguments are origin node, origin slot, target node, target slot. The positive and
    // negative inputs stay unlinked on purpose, which lets tests see that such inputs get no key.
    g.link(4, 0, 3, 0);
    g.link(5, 0, 3, 3);
    return g;
}

TEST(Emission, WritesWidgetsThenLinksWithTitle) {
    const auto [prompt, record] = convert(sampler_graph().workflow());
    // The prompt follows the order in which the nodes were added, not the numeric order of their
    // ids, so 3 comes last.
    EXPECT_EQ(keys(prompt), (std::vector<std::string>{"4", "5", "3"}));
    // Comparing the dumped text fixes the key order and number spelling too: 8.0 must not become
    // 8. Widget values come first, then links, whose node ids are written as strings.
    EXPECT_EQ(
        dumps(prompt.at("3")),
        R"({"class_type": "KSampler", "inputs": {"seed": 42, "steps": 20, "cfg": 8.0, "sampler_name": "euler", )"
        R"("scheduler": "normal", "denoise": 1.0, "model": ["4", 0], "latent_image": ["5", 0]}, )"
        R"("_meta": {"title": "KSampler"}})");
    // No title was set on node 4, so the title is the catalogue's display name, which here differs
    // from the class name.
    EXPECT_EQ(dumps(prompt.at("4")),
              R"({"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "a.safetensors"}, )"
              R"("_meta": {"title": "Load Checkpoint"}})");
    // The record's keys are present even when their lists are empty. The passthrough entry says
    // that output 0 of node 3, a LATENT, can be replaced by its input latent_image of the same
    // type; nodes 4 and 5 have no inputs and so get no entry.
    EXPECT_EQ(dumps(record), R"({"promoted": [], "missing_types": [], "warnings": [], "toggles": [], )"
                             R"("passthrough": {"3": {"0": "latent_image"}}, "off_default": []})");
}

TEST(Emission, LinkedWidgetReplacesItsValueInPlaceUnderTheWidgetName) {
    GraphBuilder g = sampler_graph();
    g.node(10, "PrimitiveNode", JsonArray{7}).out(10, "INT");
    // The input's own name differs from its widget's: the widget's name is the key.
    g.in(3, "seed_input", "INT", "seed");
    // Slot 4 is seed_input, which was added after the sampler's four original inputs.
    g.link(10, 0, 3, 4);
    const auto [prompt, record] = convert(g.workflow());
    const JsonObject& inputs = prompt.at("3").at("inputs").as_object();
    // The linked seed keeps its first place among the widgets instead of moving to the end with
    // model and latent_image, and the name seed_input appears nowhere.
    EXPECT_EQ(keys(inputs), (std::vector<std::string>{"seed", "steps", "cfg", "sampler_name", "scheduler",
                                                      "denoise", "model", "latent_image"}));
    // The primitive is resolved to its value, so 7 is written as a literal in place of the
    // sampler's own 42, and no reference to node 10 is needed.
    EXPECT_EQ(inputs.at("seed"), 7);
    EXPECT_FALSE(prompt.contains("10"));
}

TEST(Emission, TitleFallsBackToDisplayNameThenClass) {
    GraphBuilder g;
    // An empty title counts as no title, so it must not reach the prompt as an empty string.
    g.node(1, "KSampler").set(1, "title", "");
    g.node(2, "ImageBlend");  // its display_name is empty
    g.node(3, "KSampler").set(3, "title", "My sampler");
    const auto [prompt, record] = convert(g.workflow());
    EXPECT_EQ(prompt.at("1").at("_meta").at("title"), "KSampler");
    EXPECT_EQ(prompt.at("2").at("_meta").at("title"), "ImageBlend");
    EXPECT_EQ(prompt.at("3").at("_meta").at("title"), "My sampler");
}

TEST(Emission, MutedSourceLeavesTheWidgetValueOrNothing) {
    GraphBuilder g = sampler_graph();
    g.node(10, "PrimitiveNode", JsonArray{7}, MODE_MUTED).out(10, "INT");
    g.in(3, "seed", "INT", "seed");
    g.link(10, 0, 3, 4);
    // Muting the loader tests the other half: model is a plain link input with no widget value to
    // fall back on, so its key disappears instead of holding a reference to a node that is not
    // emitted.
    g.set(4, "mode", MODE_MUTED);
    const auto [prompt, record] = convert(g.workflow());
    EXPECT_FALSE(prompt.contains("4"));
    const JsonObject& inputs = prompt.at("3").at("inputs").as_object();
    EXPECT_EQ(inputs.at("seed"), 42);  // the converted widget keeps its own value
    EXPECT_FALSE(inputs.contains("model"));
}

TEST(Emission, MissingClassesAreReportedOnceWhenLinked) {
    // Nodes 20 and 21 share one unknown class, and 22 and 24 add two more. Node 23 is also
    // unknown, but nothing is linked from it.
    GraphBuilder g = sampler_graph();
    g.node(20, "CustomLoader").out(20, "MODEL");
    g.node(21, "CustomLoader").out(21, "MODEL");
    g.node(22, "AnotherMissing").out(22, "MODEL");
    g.node(23, "UnlinkedOutputNode").in(23, "images", "IMAGE");
    g.node(24, "Zeta").out(24, "MODEL");
    g.in(3, "extra", "MODEL").in(3, "extra2", "MODEL").in(3, "extra3", "MODEL");
    // This second link into slot 0 takes the model input over from loader 4, which is why model is
    // expected to vanish below although the loader itself is still there.
    g.link(20, 0, 3, 0);
    g.link(21, 0, 3, 4);
    g.link(22, 0, 3, 5);
    g.link(24, 0, 3, 6);
    const auto [prompt, record] = convert(g.workflow());
    // The list is sorted by name, not by the order in which the nodes were met, and CustomLoader
    // appears once for its two nodes. UnlinkedOutputNode is left out because no output of it is in
    // use.
    EXPECT_EQ(dumps(record.at("missing_types")), R"(["AnotherMissing", "CustomLoader", "Zeta"])");
    // References to the missing nodes are dropped at the end.
    const JsonObject& inputs = prompt.at("3").at("inputs").as_object();
    EXPECT_FALSE(inputs.contains("model"));
    EXPECT_FALSE(inputs.contains("extra"));
    EXPECT_TRUE(inputs.contains("latent_image"));
}

// A reroute-like type the engine lacks is passed through by resolution, so
// reporting it missing would tell the person something false.
TEST(Emission, RerouteLikeMissingTypesAreNotReported) {
    GraphBuilder g = sampler_graph();
    g.node(30, "Reroute (rgthree)").in(30, "", "*").out(30, "MODEL");
    g.link(4, 0, 30, 0);
    g.link(30, 0, 3, 0);
    const auto [prompt, record] = convert(g.workflow());
    EXPECT_EQ(dumps(record.at("missing_types")), "[]");
    // The sampler refers straight to the loader behind node 30, so the engine never needs the
    // reroute's class.
    EXPECT_EQ(dumps(prompt.at("3").at("inputs").at("model")), R"(["4", 0])");
}

TEST(Emission, BypassedNodeIsKeptWhenSwitchable) {
    GraphBuilder g = sampler_graph();
    // The sampler has a LATENT input and a LATENT output, and the decoder added below uses that
    // output, so it can be switched on later and has to stay in the prompt.
    g.set(3, "mode", MODE_BYPASS);
    g.node(8, "VAEDecode").in(8, "samples", "LATENT").in(8, "vae", "VAE");
    g.link(3, 0, 8, 0);
    g.link(4, 2, 8, 1);
    const auto [prompt, record] = convert(g.workflow());
    EXPECT_TRUE(prompt.contains("3"));
    // The decoder still points at the bypassed sampler. Had the bypass been resolved during
    // conversion, this would be ["5", 0], the latent feeding the sampler.
    EXPECT_EQ(dumps(prompt.at("8").at("inputs").at("samples")), R"(["3", 0])");
    // Keeping the node would otherwise lose the fact that it was bypassed, so its id is recorded
    // as starting switched off.
    EXPECT_EQ(dumps(record.at("off_default")), R"(["3"])");

    // Without a linked output it cannot be switched: it is left out.
    GraphBuilder lone = sampler_graph();
    lone.set(3, "mode", MODE_BYPASS);
    const auto [lone_prompt, lone_record] = convert(lone.workflow());
    EXPECT_FALSE(lone_prompt.contains("3"));
    EXPECT_EQ(dumps(lone_record.at("off_default")), "[]");
}

TEST(Emission, EditorOnlyNodesNeverReachThePrompt) {
    GraphBuilder g;
    std::int64_t id = 0;
    // The seven types get ids 1 to 7 and one unlinked output each. They must leave neither a
    // prompt entry nor a report of a missing class.
    for (const char* type : {"Note", "MarkdownNote", "Reroute", "PrimitiveNode", "SetNode", "GetNode",
                             "Fast Groups Bypasser (rgthree)"}) {
        ++id;
        g.node(id, type).out(id, "*");
    }
    const auto [prompt, record] = convert(g.workflow());
    EXPECT_TRUE(prompt.empty());
    EXPECT_EQ(dumps(record.at("missing_types")), "[]");
}

TEST(Emission, LaterNodeWithTheSameIdReplacesTheEarlierInItsPlace) {
    GraphBuilder g;
    // Adding id 1 a second time makes two nodes with that id in the workflow, with node 2 between
    // them.
    g.node(1, "VAEDecode").node(2, "VAEDecode").node(1, "EmptyLatentImage", JsonArray{64, 64, 1});
    const auto [prompt, record] = convert(g.workflow());
    // The replacement takes over the first node's position. Erasing and adding again would give 2,
    // 1 instead.
    EXPECT_EQ(keys(prompt), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(prompt.at("1").at("class_type"), "EmptyLatentImage");
}

TEST(FinalPass, DropsLinkShapedLiteralsNamingNoNode) {
    GraphBuilder g;
    // A widget value that is an array of a string and a number has the same shape as a link
    // reference. No emitted node is called "ghost", so the input is removed while node 1 itself
    // stays.
    g.node(1, "CLIPTextEncode", JsonArray{Json(JsonArray{"ghost", 0})});
    // The same shape naming a node that is in the prompt is kept, even though it came from a
    // widget and not from a link.
    g.node(2, "CLIPTextEncode", JsonArray{Json(JsonArray{"1", 0})});
    // The first element is a number here, so this is not link-shaped and stays as an ordinary
    // value, although no node 7 exists.
    g.node(3, "CLIPTextEncode", JsonArray{Json(JsonArray{7, 0})});
    const auto [prompt, record] = convert(g.workflow());
    EXPECT_FALSE(prompt.at("1").at("inputs").as_object().contains("text"));
    EXPECT_EQ(dumps(prompt.at("2").at("inputs").at("text")), R"(["1", 0])");
    EXPECT_EQ(dumps(prompt.at("3").at("inputs").at("text")), "[7, 0]");
}

TEST(Emission, OffDefaultIsSortedByCharacters) {
    GraphBuilder inner;
    inner.node(27, "KSampler", nullptr, MODE_BYPASS).out(27, "LATENT");
    inner.node(28, "VAEDecode").in(28, "samples", "LATENT");
    inner.link(27, 0, 28, 0);
    GraphBuilder g;
    // Samplers 9 and 10 feed decoders 109 and 110. Without these consumers the bypassed samplers
    // could not be switched and would not be listed.
    for (std::int64_t id : {9, 10}) {
        g.node(id, "KSampler", nullptr, MODE_BYPASS).out(id, "LATENT");
        g.node(id + 100, "VAEDecode").in(id + 100, "samples", "LATENT");
        g.link(id, 0, id + 100, 0);
    }
    g.node(83, "sub");
    const auto [prompt, record] = convert(g.workflow(JsonArray{inner.definition("sub")}));
    // Flat ids are strings and compare character by character: '1' < '8' < '9' puts "10" before
    // "83:27" and "9" last. Sorting by number would start with 9.
    EXPECT_EQ(dumps(record.at("off_default")), R"(["10", "83:27", "9"])");
}

TEST(Emission, FlatIdsFollowTheWalk) {
    GraphBuilder deepest;
    deepest.node(2, "VAEDecode");
    GraphBuilder inner;
    // Node 12 is an instance of "deep" placed between two plain nodes, so the test can see whether
    // nested nodes wait until their level is finished.
    inner.node(27, "VAEDecode").node(12, "deep").node(28, "VAEDecode");
    GraphBuilder other;
    other.node(1, "VAEDecode");
    GraphBuilder g;
    g.node(1, "VAEDecode").node(83, "sub").node(5, "VAEDecode").node(90, "other");
    const auto [prompt, record] = convert(g.workflow(
        JsonArray{inner.definition("sub"), deepest.definition("deep"), other.definition("other")}));
    // A level's plain nodes come first, then its instances are entered in order, each to its full
    // depth: 1 and 5, then 83:27 and 83:28, then 83:12:2, and then 90:1. The instances 83, 12 and
    // 90 have no entries of their own.
    EXPECT_EQ(keys(prompt), (std::vector<std::string>{"1", "5", "83:27", "83:28", "83:12:2", "90:1"}));
}

TEST(Emission, MutedInstanceHidesEveryInnerNode) {
    GraphBuilder deepest;
    deepest.node(2, "VAEDecode");
    GraphBuilder inner;
    inner.node(27, "VAEDecode").node(12, "deep");
    GraphBuilder g;
    // Both instances use the same definition and differ in mode, so a difference in the result
    // comes from the instance and not from the inner nodes.
    g.node(83, "sub", nullptr, MODE_MUTED).node(84, "sub", nullptr, MODE_BYPASS);
    const JsonArray defs{inner.definition("sub"), deepest.definition("deep")};
    const auto [prompt, record] = convert(g.workflow(defs));
    // Muting 83 also hides node 2 two levels down, whereas the bypassed 84 still has its inner
    // nodes emitted.
    EXPECT_EQ(keys(prompt), (std::vector<std::string>{"84:27", "84:12:2"}));
    EXPECT_EQ(dumps(record.at("off_default")), "[]");
}

// A bypassed node that could be switched, inside a muted instance, is never
// emitted, so it must not be listed as starting switched off either.
TEST(Emission, OffDefaultListsOnlyEmittedNodes) {
    GraphBuilder inner;
    inner.node(27, "KSampler", nullptr, MODE_BYPASS).out(27, "LATENT");
    inner.node(28, "VAEDecode").in(28, "samples", "LATENT");
    inner.link(27, 0, 28, 0);
    GraphBuilder g;
    // The inner graph gives a switchable bypassed sampler, as in the sorting test above; the mute
    // on the instance is what keeps it out of the record.
    g.node(83, "sub", nullptr, MODE_MUTED);
    const auto [prompt, record] = convert(g.workflow(JsonArray{inner.definition("sub")}));
    EXPECT_TRUE(prompt.empty());
    EXPECT_EQ(dumps(record.at("off_default")), "[]");
    EXPECT_EQ(dumps(record.at("toggles")), "[]");
}

TEST(Promoted, KeepsInnerWidgetsThatReachedThePrompt) {
    GraphBuilder inner;
    inner.node(27, "KSampler", JsonArray{5, "fixed", 20});
    GraphBuilder g;
    // The list mixes usable and unusable entries. "-1" and "99" name no inner node, [5] is too
    // short to be a pair, and "nothing" and "control_after_generate" are not inputs in the prompt.
    // The id may be text or a number, so [27, "steps"] counts.
    g.node(83, "sub").set(
        83, "properties",
        parse(R"({"proxyWidgets": [["-1", "text"], ["27", "seed"], ["27", "control_after_generate"],
                                    [5], [27, "steps"], ["27", "nothing"], ["99", "seed"]]})"));
    const auto [prompt, record] = convert(g.workflow(JsonArray{inner.definition("sub")}));
    // The two survivors keep their order from the list, and the inner id 27 is written with its
    // instance prefix so that it matches the prompt's key.
    EXPECT_EQ(dumps(record.at("promoted")),
              R"([{"node": "83:27", "input": "seed"}, {"node": "83:27", "input": "steps"}])");
}

TEST(Conversion, CycleRefusesTheWorkflow) {
    GraphBuilder g = sampler_graph();
    g.node(40, "Reroute").in(40, "", "*").out(40, "*");
    g.node(41, "Reroute").in(41, "", "*").out(41, "*");
    // The two reroutes feed each other, so following either one never reaches a real node.
    g.link(40, 0, 41, 0);
    g.link(41, 0, 40, 0);
    g.in(3, "extra", "MODEL");
    // The sampler's extra input at slot 4 leads link resolution into the loop.
    g.link(41, 0, 3, 4);
    EXPECT_THROW(
        {
            try {
                convert(g.workflow());
            } catch (const ConversionError& e) {
                EXPECT_STREQ(e.what(), "Link cycle detected");
                // Rethrowing lets EXPECT_THROW see the exception; the inner catch is there just to
                // check the message.
                throw;
            }
        },
        ConversionError);
}

// Node ids, and link ids on inputs, that cannot be integers refuse the file.
TEST(Conversion, NonIntegerIdsRefuseTheWorkflow) {
    GraphBuilder g = sampler_graph();
    // Input 0 is model. Text that is not a number is refused here rather than treated as an
    // unlinked input.
    g.at(3)["inputs"].as_array()[0].as_object()["link"] = "first";
    EXPECT_THROW(convert(g.workflow()), ConversionError);

    GraphBuilder h;
    h.node(1, "KSampler").set(1, "id", JsonArray{1});
    EXPECT_THROW(convert(h.workflow()), ConversionError);

    // Whole numbers in other spellings are read as Python's int() reads them.
    GraphBuilder k = sampler_graph();
    // The first link made in sampler_graph, from the loader to model, has id 1, so the text "1"
    // must find it.
    k.at(3)["inputs"].as_array()[0].as_object()["link"] = "1";
    // The id 5.0 has to become the key "5", not "5.0".
    k.set(5, "id", 5.0);
    const auto [prompt, record] = convert(k.workflow());
    EXPECT_EQ(dumps(prompt.at("3").at("inputs").at("model")), R"(["4", 0])");
    EXPECT_TRUE(prompt.contains("5"));
}

TEST(Conversion, ReadsOddShapesLeniently) {
    // Non-object nodes, the node without an id and the non-object input are skipped. Since links
    // is not an array, link 99 finds nothing and model is dropped. Widget values given as an
    // object are read by name.
    const Json odd = parse(R"({"nodes": [5, "x", {"type": "KSampler"}, {"id": 1, "type": "KSampler",
        "inputs": [7, {"name": "model", "link": 99}], "outputs": "none", "widgets_values": {"seed": 3}}],
        "links": {"a": 1}, "groups": 3, "definitions": {"subgraphs": null}})");
    const auto [prompt, record] = convert(odd.as_object());
    // Widgets that the object does not mention are left out rather than filled with defaults, so
    // seed is the sole input.
    EXPECT_EQ(dumps(prompt),
              R"({"1": {"class_type": "KSampler", "inputs": {"seed": 3}, "_meta": {"title": "KSampler"}}})");
}

}  // namespace
}  // namespace velmora::convert
