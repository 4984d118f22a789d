/*
 * Guesses a model's family from free text and labels its quantisation from file name and metadata.
 * family_from_text normalises its input and runs it through an ordered list of patterns, while
 * quant_label tries name markers and the dtype from the most specific to the most general.
 * base_name supplies the common key for file-name comparisons, including the lookup of technical
 * LoRAs. The tables are function-local statics, built on first use and constant afterwards.
 */
#include "catalog/families.hpp"

#include "catalog/name_match.hpp"
#include "core/py.hpp"
#include "core/text.hpp"

#include <vector>

namespace velmora::catalog {
namespace {

struct Hint {
    Regex re;
    std::string family;
};

// First match wins, so the order settles overlaps (a Klein or FLUX.2 mention
// beats a FLUX.1 one; the bare word flux means FLUX.1 only at the end).
const std::vector<Hint>& lora_hints() {
    // The last pattern also matches "flux.2", since the dot after "flux" is a word boundary, so
    // the flux2 and flux3 rows must stay above it. Likewise "pony-flux" gives sdxl because that
    // row comes earlier. A new row belongs above any broader pattern that would catch the same
    // names.
    static const std::vector<Hint> hints = [] {
        std::vector<Hint> out;
        const std::pair<const char*, const char*> table[] = {
            {R"(krea\s*2|krea2)", "krea2"},
            {R"(flux\.?\s*3|flux3)", "flux3"},
            {R"(klein|flux\.?\s*2|flux2)", "flux2"},
            {R"(moss)", "moss"},
            {R"(qwen)", "qwen"},
            {R"(z[-_ ]?image|zimage|\bzit\b|_zit|zit_)", "zimage"},
            {R"(illustrious|noob|pony|sdxl|sd\s*xl|\bxl\b|_ill|ill_)", "sdxl"},
            {R"(sd\s*1\.?5|sd15|v1-5)", "sd15"},
            {R"(flux\.?1|flux\b)", "flux1"},
        };
        for (const auto& [pattern, family] : table) out.push_back({Regex(pattern), family});
        return out;
    }();
    return hints;
}

const Regex& gguf_quant_re() {
    // The long form comes first so that "q4_k_m" is taken whole and not cut to "q4".
    static const Regex re(R"((q\d+_[a-z0-9_]+|q\d+|f16|bf16))");
    return re;
}

// The member as text: a text as it is, another value as Python's str();
// empty when missing or false. `storage` holds a converted value.
std::string_view member_text(const JsonObject& info, std::string_view key, std::string& storage) {
    const auto it = info.find(key);
    if (it == info.end() || !truthy(it->value())) return {};
    if (const auto* s = it->value().if_string()) return *s;
    storage = py_str(it->value());
    return storage;
}

bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

}  // namespace

std::string base_name(std::string_view name) {
    // Scans back to the last separator of either kind: "Styles\Ink/A.safetensors" gives
    // "a.safetensors". A name ending in a separator gives an empty text.
    std::size_t start = name.size();
    while (start > 0 && name[start - 1] != '/' && name[start - 1] != '\\') --start;
    return py_lower(name.substr(start));
}

const std::vector<std::pair<std::string, std::string>>& FAMILY_NAMES() {
    // The id "sd2" has no row in lora_hints(), so family_from_text cannot return it; here it comes
    // only from the architecture table.
    static const std::vector<std::pair<std::string, std::string>> names{
        {"krea2", "Krea 2"}, {"flux3", "FLUX.3"}, {"flux2", "FLUX.2"}, {"moss", "MOSS-Image"},
        {"qwen", "Qwen-Image"}, {"zimage", "Z-Image"}, {"sdxl", "SDXL"}, {"sd15", "SD 1.5"},
        {"sd2", "SD 2.x"}, {"flux1", "FLUX.1"}};
    return names;
}

const std::map<std::string, std::string, std::less<>>& FAMILY_OF_ARCH() {
    // Several architectures share one family, such as SSD1B and KOALA_1B under "sdxl". The
    // transparent comparison allows lookups by string_view without building a string.
    static const std::map<std::string, std::string, std::less<>> table{
        {"Krea2", "krea2"},     {"Flux3", "flux3"},        {"Flux2", "flux2"},      {"MOSSImage", "moss"},
        {"QwenImage21", "qwen"}, {"QwenImage", "qwen"},    {"ZImage", "zimage"},    {"Lumina2", "zimage"},
        {"SDXL", "sdxl"},       {"SSD1B", "sdxl"},         {"Segmind_Vega", "sdxl"}, {"KOALA_700M", "sdxl"},
        {"KOALA_1B", "sdxl"},   {"SD15", "sd15"},          {"SD20", "sd2"},         {"Flux", "flux1"},
        {"FluxSchnell", "flux1"}};
    return table;
}

const NameSet& TECHNICAL_LORAS() {
    static const NameSet names = [] {
        // The alias set is copied before it is extended, so the shared one stays as it was. New
        // entries must be lower-case, because is_technical_lora looks up a lower-cased base name
        // and would miss others.
        NameSet out = KREA2_STYLE_REF_ALIASES();
        out.insert(MOSS_EDIT_LORA_ALIASES().begin(), MOSS_EDIT_LORA_ALIASES().end());
        // The control kits' LoRAs: Krea 2 depth under its saved and its source
        // name, and the MOSS-Image control LoRA.
        out.insert({"krea2_depth_control_lora.safetensors", "depth-control-lora.safetensors",
                    "moss_image_color_depth_control.safetensors"});
        return out;
    }();
    return names;
}

// Expects text already lower-cased, since the patterns are written in lower case.
std::optional<std::string> family_from_lower(std::string_view lower) {
    for (const Hint& hint : lora_hints())
        if (found(hint.re, lower)) return hint.family;
    return std::nullopt;
}

std::optional<std::string> family_from_text(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return family_from_lower(hint_text(text));
}

std::string quant_label(const JsonObject& info) {
    // One buffer serves three lookups. That works because each result is copied into a string of
    // its own before the next call.
    std::string storage;
    const std::string name = hint_text(member_text(info, "name", storage));
    // For a GGUF file the name decides before the metadata: "model-Q4_K_M.gguf" gives "GGUF
    // Q4_K_M". Without a quantisation in the name the gguf_quant member is returned as it stands,
    // and without that plain "GGUF".
    if (ends_with(name, ".gguf")) {
        if (auto m = first_match(gguf_quant_re(), name)) return "GGUF " + py_upper(*m);
        const std::string_view gguf_quant = member_text(info, "gguf_quant", storage);
        return gguf_quant.empty() ? "GGUF" : std::string(gguf_quant);
    }
    const std::string dt = py_upper(member_text(info, "dtype", storage));
    // The longer markers are tested before the ones they contain: "mxfp8" includes "fp8" and would
    // otherwise be labelled FP8. Name markers also beat the plain dtypes below, so a BF16 file
    // with "int8" in its name is INT8.
    if (contains(name, "nvfp4")) return "NVFP4";
    if (contains(name, "mxfp8")) return "MXFP8";
    if (dt == "I8" || contains(name, "int8")) return "INT8";
    if (starts_with(dt, "F8") || contains(name, "fp8")) return "FP8";
    if (dt == "U8" && (contains(name, "fp4") || contains(name, "w4a8"))) return "FP4";
    if (dt == "BF16") return "BF16";
    if (dt == "F16") return "FP16";
    if (dt == "F32") return "FP32";
    // An unlisted dtype is shown in upper case, "f64" as "F64"; "?" means there was none.
    return dt.empty() ? "?" : dt;
}

bool is_technical_lora(std::string_view name) {
    return TECHNICAL_LORAS().contains(base_name(name));
}

}  // namespace velmora::catalog
