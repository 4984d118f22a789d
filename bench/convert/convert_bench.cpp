// ui_to_api of a generated workflow of about 300 nodes: ten instances of an
// outer subgraph, each holding three instances of an inner one, with
// reroutes and primitives at every level.
#include "comfy/convert/builders.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace velmora;
using convert::SUBGRAPH_INPUT_NODE;
using convert::SUBGRAPH_OUTPUT_NODE;
using convert::testing::GraphBuilder;

// Inner: model through a reroute, latent from the border, seed from a
// primitive; sampler -> decode -> blend; the sampler's latent leaves.
Json inner_definition() {
    GraphBuilder g;
    g.subgraph_input("model").subgraph_input("latent");
    g.node(1, "Reroute").in(1, "", "*").out(1, "MODEL");
    g.node(2, "PrimitiveNode", JsonArray{7}).out(2, "INT");
    g.node(3, "KSampler", JsonArray{1, "fixed", 20, 8.0, "euler", "normal", 1.0})
        .in(3, "model", "MODEL")
        .in(3, "latent_image", "LATENT")
        .in(3, "seed", "INT", "seed")
        .out(3, "LATENT");
    g.node(4, "VAEDecode").in(4, "samples", "LATENT").out(4, "IMAGE");
    g.node(5, "ImageBlend", JsonArray{0.5}).in(5, "image1", "IMAGE").out(5, "IMAGE");
    g.node(6, "Note", JsonArray{"inner"});
    g.link(SUBGRAPH_INPUT_NODE, 0, 1, 0);
    g.link(1, 0, 3, 0);
    g.link(SUBGRAPH_INPUT_NODE, 1, 3, 1);
    g.link(2, 0, 3, 2);
    g.link(3, 0, 4, 0);
    g.link(4, 0, 5, 0);
    g.link(3, 0, SUBGRAPH_OUTPUT_NODE, 0);
    g.group("?Blend", -10, -10, 20, 20);
    return g.definition("inner");
}

// Outer: three inner instances chained by their latents, a loader's model
// fanned out through a reroute, a primitive-fed text encoder.
Json outer_definition() {
    GraphBuilder g;
    g.subgraph_input("latent");
    g.node(1, "CheckpointLoaderSimple", JsonArray{"a.safetensors"}).out(1, "MODEL").out(1, "CLIP");
    g.node(2, "Reroute").in(2, "", "*").out(2, "MODEL");
    g.link(1, 0, 2, 0);
    g.node(3, "PrimitiveNode", JsonArray{"a prompt"}).out(3, "STRING");
    g.node(4, "CLIPTextEncode").in(4, "clip", "CLIP").in(4, "text", "STRING", "text").out(4, "CONDITIONING");
    g.link(1, 1, 4, 0);
    g.link(3, 0, 4, 1);
    std::int64_t latent_from = SUBGRAPH_INPUT_NODE;
    for (std::int64_t i = 0; i < 3; ++i) {
        const std::int64_t id = 10 + i;
        g.node(id, "inner").in(id, "model", "MODEL").in(id, "latent", "LATENT").out(id, "LATENT");
        g.link(2, 0, id, 0);
        g.link(latent_from, 0, id, 1);
        latent_from = id;
    }
    g.node(5, "Reroute").in(5, "", "*").out(5, "LATENT");
    g.link(latent_from, 0, 5, 0);
    g.node(6, "VAEDecode").in(6, "samples", "LATENT").out(6, "IMAGE");
    g.link(5, 0, 6, 0);
    g.node(7, "SaveImage", JsonArray{"out"}).in(7, "images", "IMAGE");
    g.link(6, 0, 7, 0);
    g.link(5, 0, SUBGRAPH_OUTPUT_NODE, 0);
    return g.definition("outer");
}

JsonObject workflow(std::int64_t instances) {
    GraphBuilder g;
    g.node(1, "EmptyLatentImage", JsonArray{512, 512, 1}).out(1, "LATENT");
    std::int64_t latent_from = 1;
    for (std::int64_t i = 0; i < instances; ++i) {
        const std::int64_t reroute = 100 + i;
        const std::int64_t id = 200 + i;
        g.node(reroute, "Reroute").in(reroute, "", "*").out(reroute, "LATENT");
        g.link(latent_from, 0, reroute, 0);
        g.node(id, "outer").in(id, "latent", "LATENT").out(id, "LATENT");
        g.link(reroute, 0, id, 0);
        latent_from = id;
    }
    return g.workflow(JsonArray{outer_definition(), inner_definition()});
}

void BM_ui_to_api(benchmark::State& state) {
    const JsonObject w = workflow(10);
    const JsonObject& info = convert::testing::catalogue();
    std::size_t nodes = 0;
    for (auto _ : state) {
        auto r = convert::ui_to_api(w, info);
        nodes = r.prompt.size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["prompt_nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_ui_to_api)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
