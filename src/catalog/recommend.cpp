/*
 * Scores each build of a preset against the GPU's VRAM and the RAM left over, then either picks
 * one or describes how a single one fits. Both paths read the machine through read_machine and the
 * encoder and VAE sizes through side_files. recommended compares the tuples from Metrics::score,
 * and recommend_variant and recommend_for_system pass its choice on as text. variant_vram_check
 * does its own arithmetic on an estimate rounded to one decimal, so changing a constant or a rule
 * in metrics may call for the same change there.
 */
#include "catalog/recommend.hpp"

#include "catalog/gpu.hpp"
#include "core/py.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <tuple>

namespace velmora::catalog {
namespace {

constexpr double GIB = 1073741824.0;
constexpr double RAM_RESERVE = 4.0;
constexpr double WORK_BUFFER = 2.0;
// Half of the encoder's size is charged to VRAM when testing whether everything fits at once.
constexpr double TE_VRAM_SHARE = 0.5;
constexpr double TE_RAM_MARGIN = 1.5;

double gib(std::int64_t bytes) {
    return static_cast<double>(bytes) / GIB;
}

// Counts the files as alternatives of which one is loaded, so the list adds its smallest size and
// not the sum. An empty list returns before front() is reached.
double smallest(const Seq<File>& files) {
    if (files.empty()) return 0.0;
    std::int64_t least = files.front().size;
    for (const File& f : files) least = std::min(least, f.size);
    return gib(least);
}

// Encoder and VAE sizes in GiB; a checkpoint holds both, so they count 0.
struct SideFiles {
    double te = 0.0;
    double vae = 0.0;
};

SideFiles side_files(const Preset& preset) {
    if (preset.loader != "unet") return {};
    return {smallest(preset.text_encoders), smallest(preset.vaes)};
}

// The machine as both functions see it; none without a usable GPU.
struct Machine {
    GpuInfo gpu;
    double ram = 0.0;
    double usable_ram = 0.0;
};

// None when there is no GPU or it reports 0 VRAM, and both callers then skip every comparison.
// Usable RAM is clamped at 0: 16 GB leaves 12, and 3 GB leaves 0, not -1.
std::optional<Machine> read_machine(const Json& devices, std::optional<double> ram_gb) {
    auto gpu = gpu_info(devices);
    if (!gpu || gpu->vram_gb == 0) return std::nullopt;
    const double ram = ram_gb && *ram_gb > 0 ? *ram_gb : _host_ram_gb();
    return Machine{std::move(*gpu), ram, std::max(0.0, ram - RAM_RESERVE)};
}

bool has(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

// The fit of one build: compat is 0 for a 4-bit float build on a GPU that is not "blackwell", and
// tier counts how many of the VRAM and RAM checks passed, 0 to 2.
struct Metrics {
    double need = 0.0;
    bool fits_vram = false;
    bool ram_ok = false;
    bool is_fp4 = false;
    int compat = 1;
    int tier = 0;
    double pref = 0.0;

    // Tuples compare left to right, so compat outranks everything and tier comes next. At tier 2
    // the preference decides and size breaks ties; below that the smaller build wins first. With
    // needs of 8 and 12 and preferences of 8.4 and 9.5, the larger build wins at tier 2 and the
    // smaller one at tier 1.
    std::tuple<int, int, double, double> score() const {
        if (tier == 2) return {compat, 2, pref, -need};
        return {compat, tier, -need, pref};
    }
};

// The first matching mark decides, so the order of the tests matters for a label with several. The
// numbers only rank builds against each other: INT8 leads FP8 on "ampere" (9.2 to 7.8), and FP8
// leads on "ada" (9.5 to 9.0).
double preference(const std::string& q, const std::string& gen, bool fits_with_te, bool fits_vram,
                  bool ram_ok, bool is_fp4) {
    if (has(q, "BF16") || has(q, "FP16")) return fits_with_te && ram_ok ? 10.0 : fits_vram ? 5.0 : -10.0;
    if (has(q, "FP8") || has(q, "MXFP8"))
        return gen == "ada" || gen == "blackwell" ? 9.5 : gen == "ampere" ? 7.8 : 4.0;
    if (has(q, "INT8")) return gen == "ampere" ? 9.2 : gen == "ada" || gen == "blackwell" ? 9.0 : 6.5;
    if (is_fp4) return gen == "blackwell" ? 8.8 : -10.0;
    if (has(q, "GGUF")) {
        if (has(q, "Q8")) return 8.4;
        if (has(q, "Q6")) return 7.6;
        if (has(q, "Q5")) return 6.8;
        if (has(q, "Q4")) return 6.0;
        return 4.5;
    }
    return 0.0;
}

// For a 10 GiB main file, a 0.3 VAE and an 8 GiB encoder on 16 GB VRAM and 32 GB RAM, need is
// 12.3. Adding half the encoder gives 16.3, which is over 16, so the whole encoder goes to RAM: 8
// against 28 usable, hence tier 2.
Metrics metrics(const Variant& v, const Machine& m, const SideFiles& side) {
    const double vram = m.gpu.vram_gb;
    const double overhead = side.vae + WORK_BUFFER;
    const std::string q = py_upper(v.label);
    Metrics out;
    out.need = gib(v.main.size) + overhead;
    out.is_fp4 = has(q, "NVFP4") || has(q, "FP4");
    out.compat = out.is_fp4 && m.gpu.gen != "blackwell" ? 0 : 1;
    out.fits_vram = out.need <= vram;
    const bool fits_with_te = out.need + TE_VRAM_SHARE * side.te <= vram;
    const double offload = (fits_with_te ? 0.0 : side.te) + std::max(0.0, out.need - vram);
    // RAM of 0 or less means the size is unknown, and the check then passes.
    out.ram_ok = m.ram <= 0 || offload <= m.usable_ram;
    out.tier = (out.fits_vram ? 1 : 0) + (out.ram_ok ? 1 : 0);
    out.pref = preference(q, m.gpu.gen, fits_with_te, out.fits_vram, out.ram_ok, out.is_fp4);
    return out;
}

// Why the winner is recommended: its kind and the machine's figures.
Reason reason(const Metrics& w, const Machine& m) {
    // A build that fits VRAM but fails the RAM check is still "minimal", because "offload" needs
    // ram_ok.
    return {.kind = w.fits_vram && w.ram_ok ? "optimal"
                    : w.ram_ok              ? "offload"
                                            : "minimal",
            .gpu = !m.gpu.short_name.empty() ? m.gpu.short_name : _clean_gpu_name(m.gpu.name, true),
            .vram = fixed(m.gpu.vram_gb, 0),
            .ram = m.ram > 0 ? fixed(m.ram, 0) : ""};
}

}  // namespace

std::string Reason::text() const {
    if (kind == "default") return "Рекомендуется по умолчанию";
    const std::string ram_tag = !ram.empty() ? ", " + ram + " ГБ ОЗУ" : "";
    if (kind == "optimal") return "Оптимально для " + gpu + " (" + vram + " ГБ VRAM" + ram_tag + ")";
    if (kind == "offload")
        return "Оптимально с выгрузкой в ОЗУ (" + gpu + " " + vram + " ГБ VRAM" + ram_tag + ")";
    return "Минимальный размер для " + gpu + " (" + vram + " ГБ VRAM" + ram_tag +
           " — может не хватить памяти)";
}

JsonObject Reason::to_json() const {
    return JsonObject{{"kind", kind}, {"gpu", gpu}, {"vram", vram}, {"ram", ram}};
}

JsonObject VramCheck::to_json() const {
    JsonObject out;
    out["vram_est_gb"] = vram_est_gb;
    out["vram_fits"] = vram_fits ? Json(*vram_fits) : Json(nullptr);
    out["ram_fits"] = ram_fits ? Json(*ram_fits) : Json(nullptr);
    out["vram_note"] = vram_note;
    return out;
}

std::optional<Recommended> recommended(const Preset& preset, const Json& devices,
                                       std::optional<double> ram_gb) {
    // Must come before the front() calls below, which need at least one build.
    if (preset.variants.empty()) return std::nullopt;
    const auto machine = read_machine(devices, ram_gb);
    if (!machine) return Recommended{preset.variants.front().id, Reason{.kind = "default"}};
    const SideFiles side = side_files(preset);
    const Variant* winner = &preset.variants.front();
    auto best = metrics(*winner, *machine, side).score();
    for (const Variant& v : preset.variants) {
        const auto key = metrics(v, *machine, side).score();
        // Strictly greater, so on equal scores the build listed earlier stays the winner.
        if (key > best) winner = &v, best = key;
    }
    return Recommended{winner->id, reason(metrics(*winner, *machine, side), *machine)};
}

std::pair<std::string, std::string> recommend_variant(const Preset& preset, const Json& devices,
                                                      std::optional<double> ram_gb) {
    auto chosen = recommended(preset, devices, ram_gb);
    if (!chosen) return {"", ""};
    return {std::move(chosen->variant), chosen->reason.text()};
}

std::pair<std::string, std::string> recommend_for_system(const Preset& preset, const Json& system) {
    const JsonObject* sys = system.if_object();
    const Json* devices = sys ? sys->if_contains("devices") : nullptr;
    return recommend_variant(preset, devices ? *devices : Json(nullptr), system_ram_gb(system));
}

VramCheck variant_vram_check(const Preset& preset, const Variant& v, const Json& devices,
                             std::optional<double> ram_gb) {
    const SideFiles side = side_files(preset);
    // Rounded before the comparisons, so the figure in the note is the one that was tested.
    const double estimate = py_round(gib(v.main.size) + side.vae + WORK_BUFFER, 1);
    const std::string e = "~" + fixed(estimate, 1) + " ГБ VRAM";
    const auto machine = read_machine(devices, ram_gb);
    if (!machine) return VramCheck{.vram_est_gb = estimate, .vram_note = e};
    const double vram = machine->gpu.vram_gb;
    const bool vram_fits = estimate <= vram;
    const bool fits_with_te = estimate + TE_VRAM_SHARE * side.te <= vram;
    VramCheck out{.vram_est_gb = estimate, .vram_fits = vram_fits};
    // Half the encoder already fits beside the model here, so RAM is not consulted at all.
    if (fits_with_te) {
        out.ram_fits = true;
        out.vram_note = e + " · помещается целиком";
    } else if (vram_fits) {
        // The encoder alone moves to RAM, with a margin: 8 GiB asks for 9.5.
        const double te_ram = py_round(side.te + TE_RAM_MARGIN, 1);
        out.ram_fits = machine->ram <= 0 || te_ram <= machine->usable_ram;
        out.vram_note = *out.ram_fits ? e + " · помещается (энкодер в ОЗУ)"
                                      : e + " · мало ОЗУ для энкодера (~" + fixed(te_ram, 0) + " ГБ)";
    } else {
        // Excess plus the whole encoder, without that margin: an estimate of 20.3 on 16 GB with an
        // 8 GiB encoder gives 12.3.
        const double offload = py_round(estimate - vram + side.te, 1);
        out.ram_fits = machine->ram <= 0 || offload <= machine->usable_ram;
        out.vram_note = *out.ram_fits ? e + " · выгрузка ~" + fixed(offload, 1) + " ГБ в ОЗУ"
                                      : e + " · не хватит VRAM и ОЗУ (~" + fixed(offload, 0) + " ГБ ОЗУ)";
    }
    return out;
}

}  // namespace velmora::catalog
