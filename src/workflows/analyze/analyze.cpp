/*
 * Turns an API prompt into its parameter schema by running a chain of steps over one shared
 * Analysis. The image outputs start an upstream walk that collects the samplers; the main sampler
 * then leads to the prompt texts and most sampling values, while sizes and model files come from a
 * scan of all nodes. Steps hand over results through the fields of Analysis, so a step must run
 * after those that fill what it reads. Parameters go in through Analysis::add, which also records
 * the inputs they own.
 */
#include "workflows/analyze/analyze.hpp"

#include "workflows/analyze/analysis.hpp"
#include "workflows/analyze/params.hpp"
#include "workflows/analyze/samplers.hpp"
#include "workflows/analyze/trace.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <array>

namespace velmora::analyze {
namespace detail {
namespace {

struct StandardRow {
    std::string_view key, label;
    std::array<std::string_view, 2> inputs;  // unused positions are empty
};

// The standard sampling parameters, in order.
constexpr std::array<StandardRow, 6> STANDARD{{
    {"seed", "Seed", {"seed", "noise_seed"}},
    {"steps", "Steps", {"steps", ""}},
    {"cfg", "CFG", {"cfg", ""}},
    {"denoise", "Denoise", {"denoise", ""}},
    {"sampler", "Sampler", {"sampler_name", ""}},
    {"scheduler", "Scheduler", {"scheduler", ""}},
}};

// The inputs that name a model file, in order.
constexpr std::array<std::string_view, 2> MODEL_INPUTS{"ckpt_name", "unet_name"};

// Static, because Analysis keeps a reference to its meta for its whole life.
const JsonObject& empty_object() {
    static const JsonObject empty;
    return empty;
}

// Drops an absent target and one already listed, so two nodes whose inputs lead to the same
// literal give one target. The order of first meeting is kept.
void append_new(std::vector<Target>& targets, std::optional<Target> t) {
    if (t && std::find(targets.begin(), targets.end(), *t) == targets.end()) targets.push_back(std::move(*t));
}

bool contains(const std::vector<std::string>& v, std::string_view s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

// Building g checks the whole prompt and throws GraphError on a malformed node. An off_default
// that is missing or not an array leaves the set empty, and entries that are not texts are
// skipped.
Analysis::Analysis(const JsonObject& prompt, const JsonObject& object_info, const JsonObject& meta)
    : prompt(prompt), meta(meta), g(prompt, object_info) {
    if (const JsonArray* off = member(meta, "off_default").if_array()) {
        for (const Json& nid : *off) {
            if (nid.is_string()) off_default.emplace(nid.get_string());
        }
    }
}

void Analysis::add(std::optional<JsonObject> p) {
    if (!p) return;
    // The targets are read before the parameter is moved into params, which would leave nothing to
    // read. Each target must be a pair of texts, node id and input name.
    for (const Json& t : p->at("targets").get_array()) {
        const JsonArray& pair = t.get_array();
        covered.insert({std::string(pair[0].get_string()), std::string(pair[1].get_string())});
    }
    params.emplace_back(std::move(*p));
}

// Collects output nodes that have an "images" input into three lists, from widest to narrowest
// choice.
void find_outputs(Analysis& a) {
    std::vector<std::string> raw, save, non_preview;
    for (const auto& kv : a.prompt) {
        const std::string_view nid = kv.key();
        if (!a.g.is_output(nid) || !a.g.has_input(nid, "images")) continue;
        raw.emplace_back(nid);
        if (a.g.cls(nid) == "SaveImage") save.emplace_back(nid);
        if (a.g.cls(nid) != "PreviewImage") non_preview.emplace_back(nid);
    }
    // Takes the best list that is not empty. With a SaveImage and a PreviewImage in the prompt
    // only the SaveImage is kept; a prompt with previews alone keeps them all.
    a.outputs = !save.empty() ? save : !non_preview.empty() ? non_preview : raw;
}

// The walk is breadth-first from the outputs, so the first sampler met is one of the nearest to
// them. With no outputs or no samplers, main stays unset, which later steps test.
void find_samplers(Analysis& a) {
    if (a.outputs.empty()) return;
    UpstreamWalk walk = a.g.upstream(a.outputs);
    while (auto nid = walk.next()) {
        if (_is_sampler(a.g, *nid)) a.samplers.push_back(std::move(*nid));
    }
    if (a.samplers.empty()) return;
    a.main = _earliest_latent_sampler(a.g, a.samplers.front());
    if (*a.main == a.samplers.front()) return;
    // Puts the main sampler first and keeps the others in walk order: samplers 10, 4 with main 4
    // become 4, 10. The main one is skipped in the loop so that it is not listed twice.
    std::vector<std::string> ordered{*a.main};
    for (std::string& s : a.samplers) {
        if (s != *a.main) ordered.push_back(std::move(s));
    }
    a.samplers = std::move(ordered);
}

void add_prompt_params(Analysis& a) {
    if (!a.main) {
        a.warnings.emplace_back("No sampler found upstream of an image output");
        return;
    }
    // The conditioning inputs are looked up on the main sampler itself, or on its guider when that
    // input links to a node of the prompt.
    std::string cond = *a.main;
    if (const Json* guider = a.g.input(cond, "guider");
        guider && _is_link(*guider) && a.g.has_node(link_source(*guider))) {
        cond = std::string(link_source(*guider));
    }
    const std::string_view positive = a.g.has_input(cond, "positive") ? "positive" : "conditioning";
    const std::vector<Target> pos = _trace_text(a.g, cond, positive, false);
    std::vector<Target> neg;
    if (a.g.has_input(cond, "negative")) {
        for (Target& t : _trace_text(a.g, cond, "negative", true)) {
            // A text that feeds both sides stays with the positive prompt only, so one input is
            // not offered by two controls.
            if (std::find(pos.begin(), pos.end(), t) == pos.end()) neg.push_back(std::move(t));
        }
    }
    a.add(_param_from_spec(a.g, "prompt", "Prompt", "prompt", pos));
    a.add(_param_from_spec(a.g, "negative", "Negative", "prompt", neg));
    if (pos.empty()) a.warnings.emplace_back("Could not find the prompt text feeding the sampler");
}

// The seed gathers targets from the clusters of all samplers, so one control sets them together.
// The other rows use the main sampler's cluster alone.
void add_sampling_params(Analysis& a) {
    std::vector<std::string> clusters;
    for (const std::string& s : a.samplers) {
        for (std::string& n : _sampler_cluster(a.g, s)) clusters.push_back(std::move(n));
    }
    for (const StandardRow& row : STANDARD) {
        const bool seed = row.key == "seed";
        std::vector<std::string> pool;
        if (seed) {
            pool = clusters;
            // RandomNoise nodes are taken from the whole prompt, even when no sampler cluster
            // contains them.
            for (const auto& kv : a.prompt) {
                if (a.g.cls(kv.key()) == "RandomNoise" && !contains(pool, kv.key()))
                    pool.emplace_back(kv.key());
            }
        } else if (a.main) {
            pool = _sampler_cluster(a.g, *a.main);
        }
        std::vector<Target> targets;
        for (const std::string& nid : pool) {
            for (std::string_view name : row.inputs) {
                if (!name.empty() && a.g.has_input(nid, name))
                    append_new(targets, a.g.follow_literal(nid, name));
            }
            // Other rows stop at the first node that yields a target: if two nodes of the cluster
            // have "steps", only the first is used. A node whose input leads to no literal does
            // not end the search.
            if (!targets.empty() && !seed) break;
        }
        a.add(_param_from_spec(a.g, row.key, row.label, "sampling", targets));
    }
}

void add_size_params(Analysis& a) {
    std::vector<Target> width, height, batch;
    for (const auto& kv : a.prompt) {
        const std::string_view nid = kv.key();
        if (!a.g.has_input(nid, "width") || !a.g.has_input(nid, "height")) continue;
        const std::string_view cls = a.g.cls(nid);
        const bool latent = starts_with(cls, "Empty") && cls.find("Latent") != std::string_view::npos;
        // EmptyLatentImage passes by its name and so does a class with "Scheduler" in it;
        // LatentUpscale has a width and height too but is left out, as it does not begin with
        // "Empty".
        if (!latent && cls.find("Scheduler") == std::string_view::npos) continue;
        // Widths of several nodes become targets of one parameter, so they change together; height
        // and batch work alike.
        append_new(width, a.g.follow_literal(nid, "width"));
        append_new(height, a.g.follow_literal(nid, "height"));
        if (a.g.has_input(nid, "batch_size")) append_new(batch, a.g.follow_literal(nid, "batch_size"));
    }
    a.add(_param_from_spec(a.g, "width", "Width", "size", width));
    a.add(_param_from_spec(a.g, "height", "Height", "size", height));
    a.add(_param_from_spec(a.g, "batch", "Batch", "size", batch));
}

void add_model_params(Analysis& a) {
    std::vector<Target> inputs;
    for (const auto& kv : a.prompt) {
        for (std::string_view name : MODEL_INPUTS) {
            const Json* v = a.g.input(kv.key(), name);
            // A linked input holds no file name of its own, so only literal ones count.
            if (v && !_is_link(*v)) inputs.push_back({std::string(kv.key()), std::string(name)});
        }
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const Target& t = inputs[i];
        // With literals on nodes 4 and 11, in that order, the keys are "model" and "model:11".
        // Once there is more than one, each is labelled with its node's title, the first included.
        const std::string key = i == 0 ? "model" : "model:" + t.node;
        const std::string label = inputs.size() == 1 ? "Model" : std::string(a.g.title(t.node));
        a.add(_param_from_spec(a.g, key, label, "model", {t}));
    }
}

}  // namespace detail

JsonObject analyze(const JsonObject& prompt, const JsonObject& object_info, const JsonArray* promoted,
                   const JsonObject* meta) {
    detail::Analysis a(prompt, object_info, meta ? *meta : detail::empty_object());
    detail::find_outputs(a);
    detail::find_samplers(a);
    detail::add_prompt_params(a);
    detail::add_sampling_params(a);
    detail::add_size_params(a);
    detail::add_model_params(a);
    detail::find_image_slots(a);
    detail::find_loras(a);
    detail::find_model_anchor(a);
    detail::add_exposed_params(a, promoted);
    detail::find_missing_models(a);
    // The kept toggles are needed by kept_passthrough, so they are made first and moved into the
    // schema only afterwards.
    JsonArray toggles = detail::apply_toggles(a);
    JsonObject passthrough = detail::kept_passthrough(a, toggles);

    bool mask = false;
    // Reads the image slots before they are moved into the schema below.
    for (const Json& slot : a.images) mask = mask || slot.at("mask").as_bool();
    const char* kind = mask ? "inpaint" : !a.images.empty() ? "img2img" : "txt2img";

    JsonArray outputs;
    for (const std::string& o : a.outputs) outputs.emplace_back(o);
    JsonObject schema;
    schema["toggles"] = std::move(toggles);
    schema["passthrough"] = std::move(passthrough);
    schema["kind"] = kind;
    schema["params"] = std::move(a.params);
    schema["images"] = std::move(a.images);
    schema["loras"] = JsonObject{{"existing", std::move(a.loras)}, {"anchor", std::move(a.anchor)}};
    schema["outputs"] = std::move(outputs);
    schema["missing_models"] = std::move(a.missing_models);
    schema["warnings"] = std::move(a.warnings);
    return schema;
}

}  // namespace velmora::analyze
