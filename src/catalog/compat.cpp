/*
 * Judges which model families a file serves by combining three sources: the catalog's own presets,
 * tables of name patterns, and the general family rule as a fallback. The folder picks the rules,
 * and the lower-case base name is what they look at. The text-encoder check builds on the same
 * result and then compares the parameter size stated in the names. Pattern tables and catalog maps
 * are built once, at first use, and only read afterwards.
 */
#include "catalog/compat.hpp"

#include "catalog/embeddings.hpp"
#include "catalog/families.hpp"
#include "catalog/name_match.hpp"
#include "catalog/presets.hpp"
#include "catalog/repos.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <map>

namespace velmora::catalog {
namespace {

using Families = std::vector<std::string>;

// Keeps the first position of a repeated family and drops empty ids: adding flux1, sdxl, sd15 to a
// list holding sdxl gives sdxl, flux1, sd15.
void add(Families& out, const Families& more) {
    for (const auto& f : more)
        if (!f.empty() && std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
}

// A pattern searched for in the base name, with the families it adds. Matching rows accumulate, so
// a row does not shut out those after it.
struct CompatHint {
    Regex re;
    Families families;
};

using CompatHints = std::vector<CompatHint>;

CompatHints compile(std::initializer_list<std::pair<std::string, Families>> table) {
    CompatHints out;
    for (const auto& [pattern, families] : table) out.push_back({Regex(pattern), families});
    return out;
}

// Row order sets the order of the resulting families. The VL encoders have rows of their own:
// qwen3vl_4b gives krea2 and flux3 but misses the plain qwen_3_4b row, because "vl" stands between
// the 3 and the size.
const CompatHints& te_hints() {
    static const auto hints = compile({
        {R"(qwen3vl[_-]?4b|qwen3[_-]?vl[_-]?4b)", {"krea2", "flux3"}},
        {R"(qwen3\.?5[_-]?9b)", {"moss"}},
        {R"(qwen3vl[_-]?8b|qwen3[_-]?vl[_-]?8b)", {"qwen"}},
        {R"(qwen[_-]?3[_-]?4b)", {"flux2", "zimage"}},
        {R"(qwen[_-]?3[_-]?8b)", {"flux2"}},
        {R"(t5xxl|t5[_-]?xxl)", {"flux1"}},
        {R"(clip[_-]?g)", {"sdxl"}},
        {R"(clip[_-]?l)", {"flux1", "sdxl", "sd15"}},
    });
    return hints;
}

// The ae row is anchored at the start, since otherwise every name ending in vae.safetensors would
// match it. A name with 2.1 between "image" and "vae" reaches only the first qwen row, as the
// second allows just a separator there.
const CompatHints& vae_hints() {
    static const auto hints = compile({
        {R"(qwen[_-]?image[_-]?2\.?1[_-]?vae)", {"qwen"}},
        {R"(qwen[_-]?image[_-]?vae)", {"krea2"}},
        {R"(flux2[_-]?vae)", {"flux3", "flux2", "moss"}},
        {R"(^ae\.(safetensors|sft|pt)$|flux1[_-]?vae)", {"zimage", "flux1"}},
        {R"(sdxl.*vae|vae.*sdxl|)" + std::string(SDXL_VAE_FIX_ACCOUNT) + R"(.*sdxl)", {"sdxl"}},
        {R"(vae[-_]?ft[-_]?mse|sd15.*vae|sd[-_]?vae)", {"sd15"}},
    });
    return hints;
}

// Lower-case file name to the families of the presets that list it, in
// catalog order.
using PresetFamilies = std::map<std::string, Families, std::less<>>;

// The member pointer selects which file list of a preset is walked. A file shared by several
// presets collects each of their families once.
PresetFamilies preset_families(const Seq<File> Preset::* files) {
    PresetFamilies out;
    for (const Preset& p : PRESETS())
        for (const File& f : p.*files) add(out[py_lower(f.name)], {p.family});
    return out;
}

const PresetFamilies& _PRESET_TE_FAMILIES() {
    static const PresetFamilies map = preset_families(&Preset::text_encoders);
    return map;
}

const PresetFamilies& _PRESET_VAE_FAMILIES() {
    static const PresetFamilies map = preset_families(&Preset::vaes);
    return map;
}

// Families from the presets come first, then those of each matching pattern. The general family
// rule is asked only if both found nothing, so it cannot widen a more specific answer.
Families by_hints(const std::string& base, const PresetFamilies& own, const CompatHints& hints) {
    Families out;
    if (const auto it = own.find(base); it != own.end()) add(out, it->second);
    for (const CompatHint& hint : hints)
        if (found(hint.re, base)) add(out, hint.families);
    if (out.empty())
        if (auto family = family_from_lower(base)) out.push_back(*family);
    return out;
}

bool has(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

bool is_catalog_embedding(const std::string& base) {
    for (const Embedding& e : ALL_EMBEDDINGS())
        if (py_lower(e.file.name) == base) return true;
    return false;
}

Families detect_in_base(std::string_view folder, const std::string& base) {
    if (folder == "text_encoders") return by_hints(base, _PRESET_TE_FAMILIES(), te_hints());
    if (folder == "vae") return by_hints(base, _PRESET_VAE_FAMILIES(), vae_hints());
    if (folder == "controlnet" || folder == "model_patches") {
        // Tested before the sd15 marks, so a name holding both "promax" and "v11" counts as sdxl.
        if (has(base, "promax") || has(base, SDXL_UNION_CONTROLNET_ACCOUNT)) return {"sdxl"};
        if (has(base, "v11") || has(base, "sd15") || has(base, "control_v11")) return {"sd15"};
        if (auto family = family_from_lower(base)) return {*family};
        return {};
    }
    if (folder == "embeddings") {
        if (is_catalog_embedding(base)) return {"sd15"};
        // Unlike the other folders, this one falls back to sd15 when the name tells nothing, so
        // the answer is not empty.
        return {family_from_lower(base).value_or("sd15")};
    }
    return {};
}

// The size must stand apart from letters and digits, so 14b is not read as 4b. The second
// alternative catches joined spellings such as qwen3vl4b. A name stating both sizes is tagged 4b.
std::optional<std::string> size_tag_of_base(const std::string& base) {
    static const Regex four(R"((?:^|[^0-9a-z])4b(?:[^0-9a-z]|$)|qwen[_-]?3(?:vl)?[_-]?4b)");
    static const Regex eight(R"((?:^|[^0-9a-z])8b(?:[^0-9a-z]|$)|qwen[_-]?3(?:vl)?[_-]?8b)");
    if (found(four, base)) return "4b";
    if (found(eight, base)) return "8b";
    return std::nullopt;
}

// A preset's text encoder as the rules compare it: its lower-cased name and
// its size tag. The catalog's own encoders are worked out once.
struct Encoder {
    std::string lower;
    std::optional<std::string> tag;
};

Encoder make_encoder(const File& te) {
    return Encoder{py_lower(te.name), size_tag_of_base(hint_base(te.name))};
}

// The catalog's own encoder, or null for a file the catalog does not list.
const Encoder* known_encoder(const File& te) {
    // Keyed by the exact file name, not the lower-cased one. The map does not change once built,
    // so the pointers handed out stay valid.
    static const auto known = [] {
        std::map<std::string, Encoder, std::less<>> out;
        for (const Preset& p : PRESETS())
            for (const File& f : p.text_encoders) out.emplace(f.name, make_encoder(f));
        return out;
    }();
    const auto it = known.find(te.name);
    return it != known.end() ? &it->second : nullptr;
}

}  // namespace

std::vector<std::string> detect_compat_families(std::string_view folder, std::string_view name) {
    return detect_in_base(folder, hint_base(name));
}

std::optional<std::string> _te_size_tag(std::string_view name) {
    return size_tag_of_base(hint_base(name));
}

// A listed name is accepted outright; any other must serve the preset's family and not contradict
// the size of its encoders.
bool is_te_compatible(const Preset& preset, std::string_view name,
                      const std::optional<std::vector<std::string>>& compat_families) {
    const std::string base = hint_base(name);
    std::vector<Encoder> others;  // encoders the catalog does not list
    // Reserving is required: `own` points into this vector, and growth would move its elements. At
    // most one is added per text encoder, so the capacity suffices.
    others.reserve(preset.text_encoders.size());
    std::vector<const Encoder*> own;
    for (const File& te : preset.text_encoders) {
        const Encoder* e = known_encoder(te);
        own.push_back(e != nullptr ? e : &others.emplace_back(make_encoder(te)));
    }
    for (const Encoder* e : own)
        if (e->lower == base) return true;
    // The families of the full name are those of its base name.
    const Families families = compat_families ? *compat_families : detect_in_base("text_encoders", base);
    // A list passed in replaces detection entirely, so an empty one refuses every name the preset
    // does not itself list.
    if (std::find(families.begin(), families.end(), preset.family) == families.end()) return false;
    std::vector<std::string> wanted;
    for (const Encoder* te : own)
        if (te->tag) wanted.push_back(*te->tag);
    const auto tag = size_tag_of_base(base);
    // Size refuses only when both sides state one. If a flux2 preset's encoders are tagged 4b,
    // qwen_3_8b.safetensors passes the family test but fails here, while a flux2 name without a
    // size passes.
    return wanted.empty() || !tag || std::find(wanted.begin(), wanted.end(), *tag) != wanted.end();
}

}  // namespace velmora::catalog
