// Switchable steps: the units gathered from rgthree switches, "?" titles and
// bypassed nodes.
#include "comfy/convert/builders.hpp"

#include <gtest/gtest.h>

namespace velmora::convert {
namespace {

using testing::convert;
using testing::GraphBuilder;

// Each unit as "key|label|node,node|default|via".
std::vector<std::string> units(const JsonObject& workflow) {
    std::vector<std::string> out;
    // Held in a local so that the array walked below lives through the loop.
    const ConversionResult r = convert(workflow);
    for (const Json& u : r.record.at("toggles").as_array()) {
        const JsonObject& unit = u.as_object();
        std::string nodes;
        for (const Json& n : unit.at("nodes").as_array())
            nodes += (nodes.empty() ? "" : ",") + std::string(n.as_string());
        out.push_back(std::string(unit.at("key").as_string()) + "|" +
                      std::string(unit.at("label").as_string()) + "|" + nodes + "|" +
                      (unit.at("default").as_bool() ? "on" : "off") + "|" +
                      std::string(unit.at("via").as_string()));
    }
    return out;
}

using Units = std::vector<std::string>;

// A node of a class the catalogue has, at (x, y), with a linked output so
// that it stays in the prompt when bypassed.
GraphBuilder& step(GraphBuilder& g, std::int64_t id, double x, double y, int mode = 0,
                   std::string_view type = "ImageBlend") {
    // This only declares the output; a bypassed step also needs consume() to link it.
    g.node(id, type, nullptr, mode)
        .set(id, "pos", JsonArray{x, y})
        .in(id, "image1", "IMAGE")
        .out(id, "IMAGE");
    return g;
}

void consume(GraphBuilder& g, std::int64_t from) {
    // Sinks get ids above 1000, clear of the ids used for steps, and a position outside the groups
    // drawn in these tests.
    const std::int64_t sink = 1000 + from;
    g.node(sink, "SaveImage").set(sink, "pos", JsonArray{-999, -999}).in(sink, "images", "IMAGE");
    g.link(from, 0, sink, 0);
}

TEST(Toggles, QuestionMarkGroupsAndTheirEdges) {
    GraphBuilder g;
    step(g, 1, 100, 50);   // right edge of group 0
    step(g, 2, 10, 150);   // bottom edge of group 0
    step(g, 3, 300, 300);  // outside
    g.node(4, "LoraLoader", JsonArray{"x.safetensors", 1.0, 1.0}).set(4, "pos", JsonArray{500, 500});
    g.node(5, "ImageBlend").set(5, "pos", "10,10");
    g.node(6, "ImageBlend").set(6, "pos", parse(R"({"0": 610, "1": 620})"));
    // The numbers are x, y, width and height, and the borders belong to the group: it spans x 0 to
    // 100 and y 50 to 150, so (100, 50) and (10, 150) are inside.
    g.group("?Upscale ", 0, 50, 100, 100);
    g.group("?", 600, 600, 20, 20);            // holds node 6 only
    g.group("?Only loras", 490, 490, 20, 20);  // only a LoRA loader
    g.group("?Empty", 2000, 2000, 5, 5);
    g.group("?Inverted", 110, 160, -200, -200);
    g.group("Plain", 0, 0, 1000, 1000);
    // A bare "?" leaves no title, so the key serves as label. A group without "?", one with only a
    // LoRA loader, one with no nodes and one of negative size give no unit. Node 6 is found
    // although its position is an object with the keys 0 and 1.
    EXPECT_EQ(units(g.workflow()), (Units{"group:0|Upscale|1,2|on|group", "group:1|group:1|6|on|group"}));
}

TEST(Toggles, GroupSwitchTakesEveryGroupOnce) {
    GraphBuilder g;
    step(g, 1, 10, 10, MODE_BYPASS);
    consume(g, 1);
    step(g, 2, 10, 10, MODE_BYPASS);
    consume(g, 2);
    step(g, 3, 210, 10);
    g.group("Both off", 0, 0, 100, 100);
    // An untitled group is labelled by its number counted from 1, here "Group 2", while its key
    // counts from 0. The third group holds nothing and yields no unit, and a second active switch
    // adds no repeats.
    g.group("", 200, 0, 100, 100);
    g.group("", 400, 0, 100, 100);
    g.node(50, "Fast Groups Bypasser (rgthree)");
    g.node(51, "Fast Groups Muter (rgthree)");
    g.node(52, "Fast Groups Muter (rgthree)", nullptr, MODE_BYPASS);
    // Nodes 1 and 2 start switched off, but their group covers them.
    EXPECT_EQ(units(g.workflow()), (Units{"group:0|Both off|1,2|off|group", "group:1|Group 2|3|on|group"}));
}

TEST(Toggles, SwitchedNodesTakeTheSourceOfEachInput) {
    GraphBuilder g;
    step(g, 1, 0, 0);
    step(g, 2, 0, 0, MODE_BYPASS);
    consume(g, 2);
    step(g, 3, 0, 0, MODE_MUTED);
    g.node(4, "Reroute").in(4, "", "*").out(4, "*");
    g.link(1, 0, 4, 0);
    g.set(1, "title", "Blend");
    // An input's own name becomes the label; an unnamed one falls back to the title of the source
    // node. Slot 3 leads to node 1 again through the reroute and adds no second unit, the muted
    // node 3 gives none, and the border link in slot 4 has no source here.
    g.node(50, "Fast Bypasser (rgthree)")
        .in(50, "", "*")
        .in(50, "second", "*")
        .in(50, "", "*")
        .in(50, "", "*")
        .in(50, "", "*");
    g.link(1, 0, 50, 0);
    g.link(2, 0, 50, 1);
    g.link(3, 0, 50, 2);
    g.link(4, 0, 50, 3);
    g.link(SUBGRAPH_INPUT_NODE, 0, 50, 4);
    g.node(51, "Fast Muter (rgthree)", nullptr, MODE_MUTED).in(51, "", "*");
    g.node(52, "Bookmark (rgthree)").in(52, "", "*");
    EXPECT_EQ(units(g.workflow()), (Units{"node:1|Blend|1|on|switch", "node:2|second|2|off|switch"}));
}

TEST(Toggles, SwitchOnAnInstanceTakesEveryInnerNode) {
    GraphBuilder deep;
    step(deep, 7, 0, 0);
    GraphBuilder inner;
    step(inner, 27, 0, 0).node(28, "deep").node(29, "VAEDecode");
    inner.set(28, "pos", JsonArray{50, 50}).set(29, "pos", JsonArray{50, 50});
    inner.group("?Inner", -10, -10, 20, 20);
    GraphBuilder g;
    g.node(83, "sub").out(83, "IMAGE");
    step(g, 5, 0, 0);
    g.node(50, "Fast Bypasser (rgthree)").in(50, "", "*");
    g.link(83, 0, 50, 0);
    // The instance stands for the nodes inside it, those of its own level first, then the deeper
    // 83:28:7. Node 83:27 is in both units: being under the switch does not keep it out of the
    // inner group.
    EXPECT_EQ(units(g.workflow(JsonArray{inner.definition("sub"), deep.definition("deep")})),
              (Units{"node:83|sub|83:27,83:29,83:28:7|on|switch", "group:83:0|Inner|83:27|on|group"}));
}

TEST(Toggles, OptionalNodesAndBypassedNodes) {
    GraphBuilder g;
    for (std::int64_t id : {9, 10, 11, 12}) {
        step(g, id, 500, 500, MODE_BYPASS);
        consume(g, id);
    }
    g.set(11, "title", "??Face fix ");
    // The leading blank stops this title from counting as optional. The node is listed only
    // because it is bypassed, with the blank trimmed from its label.
    g.set(12, "title", " ?Not optional");
    step(g, 20, 0, 0).set(20, "title", "?Sharpen");
    // Neither this node, whose class the catalogue lacks, nor the LoRA loader below gets a unit,
    // although both are bypassed and consumed.
    step(g, 21, 0, 0, MODE_BYPASS, "Missing").set(21, "title", "?Gone");
    consume(g, 21);
    g.node(22, "LoraLoader", JsonArray{"x.safetensors", 1.0, 1.0}, MODE_BYPASS).out(22, "MODEL");
    consume(g, 22);
    g.group("?Grouped", 0, 0, 10, 10);  // covers node 20 first
    EXPECT_EQ(units(g.workflow()),
              (Units{"group:0|Grouped|20|on|group", "node:11|Face fix|11|off|optional",
                     "node:10|ImageBlend|10|off|bypassed", "node:12|?Not optional|12|off|bypassed",
                     "node:9|ImageBlend|9|off|bypassed"}));
}

TEST(Toggles, BypassedUnitsComeLastInCharacterOrder) {
    GraphBuilder inner;
    step(inner, 27, 0, 0, MODE_BYPASS);
    consume(inner, 27);
    GraphBuilder g;
    for (std::int64_t id : {9, 10}) {
        step(g, id, 0, 0, MODE_BYPASS);
        consume(g, id);
    }
    g.node(83, "sub");
    step(g, 5, 0, 0).set(5, "title", "?Later level comes after");
    // Keys are compared as text, so 10 comes before 83:27 and 9 comes last, across levels. The
    // optional unit of node 5 stays ahead of them.
    EXPECT_EQ(units(g.workflow(JsonArray{inner.definition("sub")})),
              (Units{"node:5|Later level comes after|5|on|optional", "node:10|ImageBlend|10|off|bypassed",
                     "node:83:27|ImageBlend|83:27|off|bypassed", "node:9|ImageBlend|9|off|bypassed"}));
}

}  // namespace
}  // namespace velmora::convert
