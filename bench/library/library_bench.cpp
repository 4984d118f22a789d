// The library's two hot paths:
//   - add(): a 2048 × 2048 generation PNG with its metadata chunk, thumbnail
//     and row, files synced to disk as in production; and the decoding of
//     that picture alone;
//   - the gallery listing with a search over 100,000 items, as the query
//     method and as GET /api/library over loopback.
//   build/bench/bench/library/bench_library --benchmark_min_time=2
#include "common/noisy_png.hpp"
#include "image/image_vips.hpp"
#include "library/library.hpp"
#include "library/routes/routes.hpp"
#include "net/server_fixture.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace lib = velmora::library;

fs::path temp_root(const char* name) {
    const fs::path p =
        fs::temp_directory_path() / ("velmora-bench-" + std::string(name) + "-" + std::to_string(getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}


const velmora::JsonObject& generation_meta() {
    static const velmora::JsonObject meta = velmora::parse(R"({
        "workflow_id": "builtin:flux-dev", "workflow": "Flux dev", "prompt": "a red fox in the snow, golden hour",
        "seed": 123456789, "job_id": "0123456789",
        "params": {"steps": 28, "cfg": 3.5, "sampler": "euler", "scheduler": "simple", "width": 2048, "height": 2048,
                   "masked": false, "nodes": {"skip": true}},
        "api_prompt": {"3": {"class_type": "KSampler", "inputs": {"seed": 123456789, "steps": 28}}}})")
                                                .as_object();
    return meta;
}

// Saves the picture where VELMORA_BENCH_PICTURE names, for the peer script.
void BM_AddGeneration2048(benchmark::State& state) {
    const std::string png = velmora::bench::noisy_png(2048);
    if (const char* keep = std::getenv("VELMORA_BENCH_PICTURE")) {
        std::FILE* f = std::fopen(keep, "wb");
        if (f == nullptr || std::fwrite(png.data(), 1, png.size(), f) != png.size()) state.SkipWithError("picture not saved");
        if (f != nullptr) std::fclose(f);
    }
    const fs::path root = temp_root("add");
    lib::Library library(root);
    for (auto _ : state) {
        // The add takes its bytes by value; every caller moves in what it
        // received, so the copy made for each round is not the add's time.
        state.PauseTiming();
        std::string bytes = png;
        state.ResumeTiming();
        benchmark::DoNotOptimize(library.add(std::move(bytes), "generation", generation_meta()));
    }
    state.counters["png_MB"] = static_cast<double>(png.size()) / 1e6;
    fs::remove_all(root);
}
BENCHMARK(BM_AddGeneration2048)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decoding alone: the same picture into pixels in memory, as every add,
// canvas and preview starts.
void BM_DecodeRgb2048(benchmark::State& state) {
    const std::string png = velmora::bench::noisy_png(2048);
    for (auto _ : state) benchmark::DoNotOptimize(velmora::image::Image::decode_view(png));
}
BENCHMARK(BM_DecodeRgb2048)->Unit(benchmark::kMillisecond)->UseRealTime();

// 100,000 rows written straight into library.db: prompts of 12 to 40 words
// from a 600-word vocabulary, a few workflow names, realistic JSON columns.
// Removes the generated library when the program ends.
struct BenchFolder {
    fs::path path;
    ~BenchFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const fs::path& library_100k() {
    static const BenchFolder root{[] {
        const fs::path r = temp_root("query");
        { lib::Library create(r); }
        sqlite3* db = nullptr;
        sqlite3_open((r / "library.db").c_str(), &db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(
            db,
            "INSERT INTO items (id, created, kind, file, width, height, workflow_id, workflow, prompt, "
            "seed, params, api_prompt, favorite) VALUES (?, ?, 'generation', 'f.png', 1024, 1024, "
            "'builtin:x', ?, ?, 1, ?, ?, 0)",
            -1, &st, nullptr);
        std::mt19937 rng(7);
        std::vector<std::string> words;
        for (int i = 0; i < 600; ++i) words.push_back("word" + std::to_string(i) + (i % 3 ? "ing" : "s"));
        words[5] = "portrait";
        words[77] = "Straße";
        const char* workflows[] = {"Flux dev", "SDXL base", "SD 1.5", "Krea 2", "Qwen image"};
        const std::string params =
            R"({"steps": 28, "cfg": 3.5, "sampler": "euler", "scheduler": "simple", )"
            R"("width": 1024, "height": 1024, "seed": 1, "denoise": 1.0, "masked": false})";
        const std::string api(2500, 'a');
        for (int i = 0; i < 100000; ++i) {
            std::string prompt;
            const int n = 12 + static_cast<int>(rng() % 29);
            for (int k = 0; k < n; ++k) prompt += (k ? " " : "") + words[rng() % words.size()];
            const std::string id = "id" + std::to_string(i);
            sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(st, 2, 1.7e9 + i);
            sqlite3_bind_text(st, 3, workflows[i % 5], -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 4, prompt.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 5, params.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 6, api.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return r;
    }()};
    return root.path;
}

// Queries: a common word (the page fills quickly), two words, one found
// only after case folding, and one that matches nothing (every row searched).
const char* const QUERIES[] = {"portrait", "portrait word12s", "STRASSE", "nomatch"};

void BM_ListQuery(benchmark::State& state) {
    lib::Library library(library_100k());
    lib::ListQuery q;
    q.limit = 200;
    q.q = QUERIES[state.range(0)];
    // The first search after start-up loads the search cache; the server
    // keeps its Library, so the loop measures the searches after it.
    std::size_t found = library.list(q).size();
    for (auto _ : state) found = library.list(q).size();
    state.SetLabel(std::string("q=") + q.q + " items=" + std::to_string(found));
}
// The first search after opening: the search cache loaded from the file.
void BM_FirstSearch(benchmark::State& state) {
    lib::ListQuery q;
    q.limit = 200;
    q.q = "nomatch";
    for (auto _ : state) {
        lib::Library library(library_100k());
        benchmark::DoNotOptimize(library.list(q));
    }
}
BENCHMARK(BM_FirstSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_ListQuery)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListRoute(benchmark::State& state) {
    lib::Library library(library_100k());
    velmora::net::Router router;
    velmora::net::test::ServerLogCapture quiet;
    velmora::net::test::ServerFixture server(router);
    velmora::net::HttpClient http(server.executor());
    lib::register_library_routes(router, {library, [](velmora::Json) {}, http});
    velmora::net::test::Client client(server.port());
    std::string target = std::string("/api/library?limit=200&q=") + QUERIES[state.range(0)];
    std::replace(target.begin(), target.end(), ' ', '+');
    std::size_t bytes = client.request("GET", target).body.size();  // loads the search cache
    for (auto _ : state) bytes = client.request("GET", target).body.size();
    state.SetLabel(std::string("q=") + QUERIES[state.range(0)] + " body=" + std::to_string(bytes));
}
BENCHMARK(BM_ListRoute)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
