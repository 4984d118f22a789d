// Krea 2 style references: the style LoRA on the model and each reference's
// vision encoding over a strength-dependent window of the sampling run.
#include "catalog/presets.hpp"
#include "controls/apply.hpp"
#include "controls/refs.hpp"
#include "controls/unit.hpp"
#include "core/py.hpp"

#include <algorithm>

namespace velmora::controls {
namespace {

// The combining step further down joins exactly two outputs. A larger limit would need a chain of
// combine nodes there, or only the first reference would reach the sampler.
constexpr std::size_t MAX_STYLE_REFS = 2;

double round3(double x) {
    return py_round(x, 3);
}

void range_node(JsonObject& p, const std::string& id, const Json& cond, double start, double end,
                const std::string& title) {
    add_node(p, id, "ConditioningSetTimestepRange", {{"conditioning", cond}, {"start", start}, {"end", end}}, title);
}

void combine(JsonObject& p, const std::string& id, const Json& first, const Json& second, const std::string& title) {
    add_node(p, id, "ConditioningCombine", {{"conditioning_1", first}, {"conditioning_2", second}}, title);
}

}  // namespace

// Adds its nodes to `p` and returns the new model and positive conditioning links for the caller
// to go on from. With no active reference, LoRA file or encoder node it returns `model` and `pos`
// as given; these checks come before the first add_node, so the graph is then unchanged.
std::pair<Json, Json> _apply_krea2_style_refs(JsonObject& p, const IndexedUnits& style_refs, const JsonObject& images,
                                              const catalog::InstalledMap& installed,
                                              const std::optional<catalog::NodeTypes>& node_types, const Json& model,
                                              const Json& pos, std::vector<std::string>& warnings) {
    // Pairs of a unit's index and its strength. Strengths are read even when the list is full, so
    // a bad number in a later unit still throws; one at or below 0.001 takes no place.
    std::vector<std::pair<std::size_t, double>> active;
    for (const auto& [index, unit] : style_refs) {
        const double s = unit_number(*unit, index, "strength", 0.7);
        if (s > 0.001 && active.size() < MAX_STYLE_REFS) active.emplace_back(index, s);
    }
    if (active.empty()) return {model, pos};
    std::optional<std::string> lora;
    for (const std::string& alias : catalog::KREA2_STYLE_REF_ALIASES())
        if ((lora = _resolve_file(alias, installed_of(installed, "loras")))) break;
    if (!lora) {
        warnings.push_back("Style Reference: файл krea2_style_reference.safetensors не скачан");
        return {model, pos};
    }
    // When the node list is not known (nullopt) this check is passed over.
    if (node_types && !node_types->contains("TextEncodeQwenImageEdit")) {
        warnings.push_back("Style Reference: отсутствует узел TextEncodeQwenImageEdit");
        return {model, pos};
    }
    double lora_w = 0.0;
    for (auto& a : active) {
        // A strength of 1.5 counts as 1. One LoRA serves both references, so it takes the larger
        // strength.
        a.second = std::clamp(a.second, 0.0, 1.0);
        lora_w = std::max(lora_w, a.second);
    }
    add_node(p, "cn_style_lora", "LoraLoaderModelOnly",
             {{"model", model}, {"lora_name", *lora}, {"strength_model", round3(lora_w)}},
             "Krea 2 Style Reference LoRA");
    // The LoRA node itself reads the old `model` link, so its id goes along as an exception;
    // redirected too, it would feed itself.
    _rewire(p, model, link("cn_style_lora", 0), {"cn_style_lora"});

    // The vision encodings reuse the text and clip of the "pos" node, falling back to an empty
    // prompt and output 0 of "clip".
    std::string prompt;
    Json clip = link("clip", 0);
    if (const Json* n = p.if_contains("pos"); n && n->is_object())
        if (const JsonObject* in = get_object(n->as_object(), "inputs")) {
            if (const Json* t = in->if_contains("text"); t && truthy(*t)) prompt = py_str(*t);
            if (const Json* c = in->if_contains("clip"); c && truthy(*c)) clip = *c;
        }
    NodeIds fresh{"cn_style_lora"};
    std::vector<std::string> outs;
    double min_start = 1.0, max_end = 0.0;
    for (std::size_t k = 0; k < active.size(); ++k) {
        const double w = active[k].second;
        // The window widens with strength: 0.5 gives 0.1 to 0.5, 0.7 gives 0.06 to 0.62, and 1
        // gives the whole run, which needs no range node. Each window contains 0.2, so two of them
        // overlap and leave no gap between min_start and max_end.
        const double start = round3(std::max(0.0, 0.2 * (1.0 - w)));
        const double end = round3(std::min(1.0, start + 0.8 * w));
        min_start = std::min(min_start, start);
        max_end = std::max(max_end, end);
        const std::string n = std::to_string(k + 1), img = "cn_style_img_" + std::to_string(k),
                          vis = "cn_style_vis_" + std::to_string(k), rng = "cn_style_rng_" + std::to_string(k);
        // Images are keyed by the unit's index in the request, not by `k`.
        add_node(p, img, "LoadImage", {{"image", images.at(std::to_string(active[k].first))}}, "Style Ref " + n);
        add_node(p, vis, "TextEncodeQwenImageEdit", {{"clip", clip}, {"prompt", prompt}, {"image", link(img, 0)}},
                 "Style Vision " + n);
        fresh.insert(img);
        fresh.insert(vis);
        if (start > 0.001 || end < 0.999) {
            range_node(p, rng, link(vis, 0), start, end, "Style Range " + n);
            fresh.insert(rng);
            outs.push_back(rng);
        } else {
            outs.push_back(vis);
        }
    }
    std::string cur = outs.front();
    if (outs.size() == 2) {
        combine(p, "cn_style_vis_comb", link(outs[0], 0), link(outs[1], 0), "Style Refs Combine");
        fresh.insert(cur = "cn_style_vis_comb");
    }
    // The plain prompt covers what the windows leave free: for a single reference at 0.7 that is 0
    // to 0.06 here and 0.62 to 1 below.
    if (min_start > 0.001) {
        range_node(p, "cn_style_txt_pre", pos, 0.0, min_start, "Prompt Text Pre-Range");
        combine(p, "cn_style_comb_pre", link("cn_style_txt_pre", 0), link(cur, 0), "Pre-Text + Style Combine");
        fresh.insert({"cn_style_txt_pre", "cn_style_comb_pre"});
        cur = "cn_style_comb_pre";
    }
    if (max_end < 0.999) {
        range_node(p, "cn_style_txt_rng", pos, max_end, 1.0, "Prompt Text Range");
        combine(p, "cn_style_comb", link(cur, 0), link("cn_style_txt_rng", 0), "Style + Text Combine");
        fresh.insert({"cn_style_txt_rng", "cn_style_comb"});
        cur = "cn_style_comb";
    }
    // `fresh` names the nodes added here, among them the text ranges, which must keep reading the
    // old `pos`; pointed at `cur` they would close a loop.
    _rewire(p, pos, link(cur, 0), fresh, true);
    return {link("cn_style_lora", 0), link(cur, 0)};
}

}  // namespace velmora::controls
