// parse and dumps over a ~3 MB document shaped like the engine's node
// catalogue. `--write=PATH` also saves the document (in json.dumps's default
// form) so that python_baseline.py can time Python on the very same text.
#include "core/json.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

namespace {

using namespace velmora;

// A seeded generator builds a nested document of made-up node classes, which is turned into text
// once and parsed back once. Both results live in function statics, so the benchmarks share them
// and their building stays outside the timed loops. All random draws come from one generator
// passed down by reference, so adding, removing or reordering a draw changes everything generated
// after it. main takes out its own flag before the benchmark library reads the arguments.
JsonArray combo_options(std::mt19937& rng, int node) {
    // Some stems are not ASCII, so the writers meet characters that have to be either escaped or
    // written as UTF-8.
    static const char* const stems[] = {"sd_xl_base", "realistic_vision", "anime_mix",  "模型_风格",
                                        "café_photo", "dreamshaper",      "juggernaut", "flux_dev_fp8"};
    JsonArray names;
    // Gives 5 to 30 names, since the remainder lies between 0 and 25.
    const int count = 5 + static_cast<int>(rng() % 26);
    for (int i = 0; i < count; ++i) {
        // The stems rotate with the node: node 3 at i = 6 takes index 9 % 8 = 1,
        // "models/realistic_vision_v6.safetensors".
        names.emplace_back(std::string("models/") + stems[(node + i) % 8] + "_v" + std::to_string(i) +
                           ".safetensors");
    }
    return names;
}

// The kind follows from node and k, not from the generator: node 4 with k = 3 gives 7 % 6 = 1, a
// FLOAT. Neighbouring inputs of a node therefore run through the six kinds in turn.
Json input_spec(std::mt19937& rng, int node, int k) {
    // The standard fixes the output of mt19937 but not how this distribution uses it, so the text
    // can differ between standard libraries.
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    switch ((node + k) % 6) {
        case 0:
            // The maximum is 2^64 - 1, beyond the signed 64-bit range, so the number code has to
            // cope with unsigned values too.
            return JsonArray{"INT", JsonObject{{"default", static_cast<std::int64_t>(rng() % 1000)},
                                               {"min", 0},
                                               {"max", UINT64_C(18446744073709551615)},
                                               {"step", 1},
                                               {"tooltip", "The random seed used for creating the noise."}}};
        case 1:
            // The scale is a random double with many digits, beside short ones such as 0.1, so
            // both long and short number texts occur.
            return JsonArray{"FLOAT", JsonObject{{"default", 8.0},
                                                 {"min", 0.0},
                                                 {"max", 100.0},
                                                 {"step", 0.1},
                                                 {"round", 0.01},
                                                 {"scale", unit(rng)}}};
        case 2:
            // Here the first element is the list of choices itself, where the other kinds have a
            // type name.
            return JsonArray{JsonArray(combo_options(rng, node)), JsonObject{{"tooltip", "The model file."}}};
        case 3:
            return JsonArray{"STRING",
                             JsonObject{{"multiline", true}, {"dynamicPrompts", true}, {"default", ""}}};
        case 4:
            return JsonArray{"BOOLEAN",
                             JsonObject{{"default", true}, {"label_on", "enabled"}, {"label_off", "off"}}};
        default:
            return JsonArray{k % 2 ? "MODEL" : "CONDITIONING"};
    }
}

Json node_class(std::mt19937& rng, int node) {
    JsonObject required;
    JsonArray order;
    // Gives 4 to 9 required inputs.
    const int inputs = 4 + static_cast<int>(rng() % 6);
    for (int k = 0; k < inputs; ++k) {
        const std::string name = "input_" + std::to_string(k);
        required[name] = input_spec(rng, node, k);
        order.emplace_back(name);
    }
    // With k fixed at 1 the kind of "strength" still changes with the node: FLOAT for node 0, a
    // list of choices for node 1.
    JsonObject optional{{"mask", JsonArray{"MASK"}}, {"strength", input_spec(rng, node, 1)}};
    return JsonObject{
        {"input", JsonObject{{"required", std::move(required)},
                             {"optional", std::move(optional)},
                             {"hidden", JsonObject{{"prompt", "PROMPT"}, {"unique_id", "UNIQUE_ID"}}}}},
        {"input_order",
         JsonObject{{"required", std::move(order)}, {"optional", JsonArray{"mask", "strength"}}}},
        {"output", JsonArray{"LATENT", "IMAGE"}},
        {"output_is_list", JsonArray{false, false}},
        {"output_name", JsonArray{"LATENT", "IMAGE"}},
        {"name", "Node" + std::to_string(node)},
        {"display_name", "Sampler Node " + std::to_string(node) + " — «advanced»"},
        {"description",
         "Denoises the latent image with the chosen sampler.\nStep \"" + std::to_string(node) + "\"."},
        {"python_module", "custom_nodes.pack_" + std::to_string(node % 37)},
        {"category", "sampling/advanced"},
        {"output_node", node % 5 == 0},
        {"deprecated", false},
        {"experimental", false}};
}

// The text is built once from a generated document; the benchmarks then work
// as python_baseline.py does: on that text, and on the value parsed from it.
const std::string& catalogue_text() {
    static const std::string text = [] {
        std::mt19937 rng(42);
        JsonObject all;
        for (int node = 0; node < 1500; ++node) all["Node" + std::to_string(node)] = node_class(rng, node);
        return dumps(all);
    }();
    return text;
}

// Parsed on the first call and kept until the program ends, so the returned reference stays valid.
const Json& catalogue() {
    static const Json doc = parse(catalogue_text());
    return doc;
}

void BM_parse(benchmark::State& state) {
    const std::string& text = catalogue_text();
    // The result is not needed here; the call makes sure that the shared value exists before
    // timing starts.
    catalogue();
    // Each round also destroys the parsed value, so the time includes freeing it.
    for (auto _ : state) benchmark::DoNotOptimize(parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_parse)->Unit(benchmark::kMillisecond);

void BM_dumps_default(benchmark::State& state) {
    const Json& doc = catalogue();
    // Every round writes the same text, so the size kept from the last one stands for all when the
    // bytes are added up.
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string out = dumps(doc);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_dumps_default)->Unit(benchmark::kMillisecond);

// The rate counts the bytes of this form's own output. Where two forms differ in length, compare
// their times, not their MB/s.
void BM_dumps_compact(benchmark::State& state) {
    const Json& doc = catalogue();
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string out = dumps_compact(doc);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_dumps_compact)->Unit(benchmark::kMillisecond);

void BM_dumps_indent2(benchmark::State& state) {
    const Json& doc = catalogue();
    DumpOptions opts;
    opts.indent = 2;
    opts.ensure_ascii = false;
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string out = dumps(doc, opts);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_dumps_indent2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    constexpr std::string_view write_flag = "--write=";
    // Arguments to keep are moved down over the removed ones, starting after the program name. For
    // "prog --write=a --x", "--x" moves to index 1 and kept ends at 2. As kept never passes i, no
    // unread argument is overwritten.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!arg.starts_with(write_flag)) {
            argv[kept++] = argv[i];
            continue;
        }
        std::ofstream out{std::string(arg.substr(write_flag.size())), std::ios::binary};
        out << catalogue_text();
        // A file that could not be opened leaves the stream failed and the write without effect,
        // so this one test covers opening as well.
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", argv[i] + write_flag.size());
            return 1;
        }
    }
    // Has to come before Initialize, or the benchmark library would still see the old count.
    // Whatever it does not know itself is then reported and ends the program with 1.
    argc = kept;
    std::printf("document: %zu bytes\n", catalogue_text().size());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
