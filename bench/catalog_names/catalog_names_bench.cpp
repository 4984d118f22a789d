// Times the catalog's file-name rules over 100,000 generated names:
// family_from_text, quant_label, detect_compat_families and is_te_compatible.
//
//     bench_catalog_names --write=/tmp/catalog_names.json
//     python3 python_baseline.py /tmp/catalog_names.json
//
// --write saves the names and the preset data the rules read, so that
// python_baseline.py runs the same patterns in Python's re on the same input.
// Each figure is the best of 10 passes over all names, in process CPU time
// (both sides), so that other work on a shared machine counts less.
#include "catalog/catalog.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

using namespace velmora;
using namespace velmora::catalog;

namespace {

// Generates a fixed list of file names and either writes it out as JSON with the rule data or
// times four catalog functions over it. The names come from a generator with a constant seed, so a
// run that writes and a run that measures work on the same list. Folders, dtypes and presets are
// paired with names by index modulo the table length, which makes the order of the tables part of
// the input. Each timed pass returns a count computed from its results.
constexpr std::size_t NAME_COUNT = 100'000;

// The sizes are written out, so an extra entry fails to compile, while a missing one would
// silently leave an empty string at the end.
const std::array<std::string_view, 22> STEMS = {
    "flux",      "Flux.2-klein", "krea2",       "Krea 2 style", "qwen3vl_4b", "qwen_3_8b", "Qwen3-VL-8B", "sdxl",
    "pony",      "MOSS",         "z-image",     "zit",          "sd15",       "clip_l",    "t5xxl",       "ae",
    "vae-ft-mse", "juggernaut",  "illustrious", "noobai",       "Модель",     "лора"};
const std::array<std::string_view, 5> JOINS = {"_", "-", " ", "", "."};
const std::array<std::string_view, 9> QUANTS = {"Q4_K_M", "q8_0", "fp8_scaled", "bf16", "int8_convrot",
                                                "nvfp4",  "w4a8", "4B",         ""};
const std::array<std::string_view, 4> EXTS = {".safetensors", ".gguf", ".pt", ".sft"};
// The empty entry appears twice so that about half of the names have no directory part.
const std::array<std::string_view, 4> DIRS = {"", "", "sub\\", "loras/"};
const std::array<std::string_view, 5> FOLDERS = {"text_encoders", "vae", "controlnet", "embeddings", "loras"};
const std::array<std::string_view, 5> DTYPES = {"BF16", "F8_E4M3", "U8", "I8", ""};

// Joins seven random picks into a name, for example "sub\" + "flux" + "_" + "krea2" + "-" +
// "Q4_K_M" + ".gguf" gives sub\flux_krea2-Q4_K_M.gguf.
std::vector<std::string> make_names() {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&](std::size_t n) {
        // A linear congruential step that relies on unsigned arithmetic wrapping at 64 bits. The
        // low bits of such a generator repeat after short periods, so the result is taken from the
        // top 31 bits.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::size_t>((state >> 33) % n);
    };
    std::vector<std::string> names;
    names.reserve(NAME_COUNT);
    for (std::size_t i = 0; i < NAME_COUNT; ++i) {
        // Each pick is a statement of its own, which fixes the order of the draws. Adding,
        // dropping or moving one changes all later names.
        std::string name(DIRS[next(DIRS.size())]);
        name += STEMS[next(STEMS.size())];
        name += JOINS[next(JOINS.size())];
        name += STEMS[next(STEMS.size())];
        name += JOINS[next(JOINS.size())];
        name += QUANTS[next(QUANTS.size())];
        name += EXTS[next(EXTS.size())];
        names.push_back(std::move(name));
    }
    return names;
}

void write_input(const std::string& path, const std::vector<std::string>& names) {
    JsonObject doc;
    JsonArray list;
    for (const auto& n : names) list.emplace_back(n);
    doc["names"] = std::move(list);
    doc["folders"] = JsonArray(FOLDERS.begin(), FOLDERS.end());
    doc["dtypes"] = JsonArray(DTYPES.begin(), DTYPES.end());
    JsonArray presets;
    // Keeps the presets in their own order, because the timed pass picks a preset by its position.
    for (const Preset& p : PRESETS()) {
        JsonObject rec{{"family", p.family}};
        JsonArray tes, vaes;
        for (const File& f : p.text_encoders) tes.emplace_back(f.name);
        for (const File& f : p.vaes) vaes.emplace_back(f.name);
        rec["text_encoders"] = std::move(tes);
        rec["vaes"] = std::move(vaes);
        presets.push_back(std::move(rec));
    }
    doc["presets"] = std::move(presets);
    JsonArray embeddings;
    for (const Embedding& e : ALL_EMBEDDINGS()) embeddings.emplace_back(e.file.name);
    doc["embeddings"] = std::move(embeddings);
    doc["sdxl_vae_account"] = SDXL_VAE_FIX_ACCOUNT;
    doc["union_account"] = SDXL_UNION_CONTROLNET_ACCOUNT;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // written before main returns.
    std::ofstream(path) << dumps(doc);
}

// Process CPU time covers all threads and leaves out time spent waiting. For example, 2 s and
// 500,000,000 ns give 2500 ms.
double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The best time of 10 passes, and the pass's result count (the Python side
// prints the same counts, which shows both ran the same rules).
struct Figure {
    // Larger than any real time, so the first pass always replaces it.
    double ms = 1e300;
    std::size_t count = 0;
};

// Keeps the smallest time and the last pass's count; passes taking 12, 10 and 11 ms would give 10.
// The std::function is called once per pass, so its cost does not grow with the number of names.
Figure best_of_10(const std::function<std::size_t()>& pass) {
    Figure f;
    for (int run = 0; run < 10; ++run) {
        const double t0 = cpu_ms();
        f.count = pass();
        f.ms = std::min(f.ms, cpu_ms() - t0);
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const auto names = make_names();
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The first such argument writes the file and ends the program without timing anything;
        // other arguments are ignored. The 8 below is the length of "--write=".
        if (arg.starts_with("--write=")) {
            write_input(std::string(arg.substr(8)), names);
            return 0;
        }
    }
    const auto& presets = PRESETS();
    // Built before the timing starts, so that the quant_label figure does not include making these
    // objects.
    std::vector<JsonObject> infos;
    infos.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        infos.push_back(JsonObject{{"name", names[i]}, {"dtype", DTYPES[i % DTYPES.size()]}, {"gguf_quant", ""}});

    const Figure family = best_of_10(
        [&] {
            std::size_t n = 0;
            // has_value() adds 0 or 1, so the result is the number of names for which a family was
            // found.
            for (const auto& name : names) n += family_from_text(name).has_value();
            return n;
        });
    const Figure quant = best_of_10(
        [&] {
            std::size_t n = 0;
            // Adds up the label sizes, so a label that changes but keeps its size does not show in
            // the result.
            for (const auto& info : infos) n += quant_label(info).size();
            return n;
        });
    const Figure compat = best_of_10(
        [&] {
            std::size_t n = 0;
            for (std::size_t i = 0; i < names.size(); ++i)
                n += detect_compat_families(FOLDERS[i % FOLDERS.size()], names[i]).size();
            return n;
        });
    const Figure te = best_of_10(
        [&] {
            std::size_t n = 0;
            // Each name is tested against one preset, taken in turn, so the list of presets must
            // not be empty.
            for (std::size_t i = 0; i < names.size(); ++i) n += is_te_compatible(presets[i % presets.size()], names[i]);
            return n;
        });
    std::printf("names: %zu\n", names.size());
    // The elements of the braced list must share one type. std::pair deduces const char* for each
    // label, whatever its length, which makes that so.
    for (const auto& [label, f] : {std::pair{"family_from_text", family}, std::pair{"quant_label", quant},
                                   std::pair{"detect_compat_families", compat}, std::pair{"is_te_compatible", te}})
        std::printf("%-24s %8.1f ms   (result %zu)\n", label, f.ms, f.count);
    // The sum of the four best times, which may come from different passes.
    std::printf("%-24s %8.1f ms\n", "total", family.ms + quant.ms + compat.ms + te.ms);
    return 0;
}
