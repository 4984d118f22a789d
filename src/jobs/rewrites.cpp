/*
 * Edits a run graph, an object of node id to node, where a node carries class_type and inputs. The
 * two rewrites don't call each other: one extends the texts of the nodes "neg" and "pos", the
 * other walks the whole graph and swaps samplers. Both note in `resolved` what they really
 * changed, so a rewrite that finds nothing to do leaves no entry there.
 */
#include "jobs/rewrites.hpp"

#include "catalog/embeddings.hpp"
#include "core/py.hpp"

#include <cmath>
#include <stdexcept>

namespace velmora::jobs {

namespace {

// The node's inputs when it is a CLIPTextEncode node, else null.
JsonObject* text_node_inputs(JsonObject& api, std::string_view id) {
    Json* node = api.if_contains(id);
    JsonObject* n = node ? node->if_object() : nullptr;
    if (!n || get_str(*n, "class_type") != "CLIPTextEncode") return nullptr;
    // Indexing creates missing inputs, and a value that is no object is replaced by an empty one,
    // so the caller can write through the pointer. The pointer leads into the graph and ends with
    // the node.
    Json& inputs = (*n)["inputs"];
    if (!inputs.is_object()) inputs = JsonObject{};
    return &inputs.as_object();
}

std::string text_of(const JsonObject& inputs) {
    const Json* t = inputs.if_contains("text");
    if (!t || !truthy(*t)) return "";
    return t->is_string() ? std::string(t->as_string()) : py_str(*t);
}

// May return `def` itself, which the callers pass as a temporary: copy the result within the same
// statement, as the assignments in _invoke_steps do.
const Json& input_or(const JsonObject& in, std::string_view key, const Json& def) {
    const Json* v = in.if_contains(key);
    return v ? *v : def;
}

const Json& required(const JsonObject& in, std::string_view key) {
    const Json* v = in.if_contains(key);
    if (!v) throw std::invalid_argument("KSampler without input '" + std::string(key) + "'");
    return *v;
}

}  // namespace

void _sd15_negative(JsonObject& api, JsonObject& resolved, const EmbeddingChoice& choice) {
    const std::string extra = catalog::embedding_negative(choice.negative, choice.installed);
    // An empty word list leaves the text alone, and the list is recorded only if the node was
    // there to take it.
    if (!extra.empty())
        if (JsonObject* in = text_node_inputs(api, "neg")) {
            (*in)["text"] = catalog::with_negative(text_of(*in), extra);
            resolved["negative_embeddings"] = extra;
        }
    const std::string plus = catalog::embedding_negative(choice.positive, choice.installed);
    if (!plus.empty())
        if (JsonObject* in = text_node_inputs(api, "pos")) {
            (*in)["text"] = catalog::with_positive(text_of(*in), plus);
            resolved["positive_embeddings"] = plus;
        }
}

void _invoke_steps(JsonObject& api, JsonObject& resolved) {
    for (auto& [id, node] : api) {
        JsonObject* n = node.if_object();
        if (!n || get_str(*n, "class_type") != "KSampler") continue;
        const JsonObject* in = get_object(*n, "inputs");
        if (!in) continue;
        const Json* steps_v = in->if_contains("steps");
        const Json* denoise_v = in->if_contains("denoise");
        if (!steps_v || !steps_v->is_int64() || !denoise_v || !is_number(*denoise_v, false)) continue;
        const std::int64_t steps = steps_v->as_int64();
        const double denoise = py_float(*denoise_v);
        // Written as a negated range so that NaN is skipped too. A full denoise of 1 keeps its
        // plain KSampler.
        if (!(denoise > 0 && denoise < 0.999)) continue;
        // With 20 steps and denoise 0.4, run is 8, so sampling starts at step 12 and ends at 20.
        // With 3 steps and denoise 0.1, the product 0.3 rounds to 0 and is raised to 1. The inner
        // max keeps the upper bound from falling below the lower one, which std::clamp requires.
        const std::int64_t run =
            std::clamp<std::int64_t>(std::int64_t(std::nearbyint(double(steps) * denoise)), 1, std::max<std::int64_t>(steps, 1));
        JsonObject adv;
        adv["model"] = required(*in, "model");
        adv["positive"] = required(*in, "positive");
        adv["negative"] = required(*in, "negative");
        adv["latent_image"] = required(*in, "latent_image");
        adv["add_noise"] = "enable";
        adv["noise_seed"] = input_or(*in, "seed", Json(0));
        adv["steps"] = steps;
        adv["cfg"] = input_or(*in, "cfg", Json(1.0));
        adv["sampler_name"] = input_or(*in, "sampler_name", Json(nullptr));
        adv["scheduler"] = input_or(*in, "scheduler", Json(nullptr));
        adv["start_at_step"] = steps - run;
        adv["end_at_step"] = steps;
        adv["return_with_leftover_noise"] = "disable";
        JsonObject replaced;
        replaced["class_type"] = "KSamplerAdvanced";
        replaced["inputs"] = std::move(adv);
        const JsonObject* meta = get_object(*n, "_meta");
        replaced["_meta"] = meta && !meta->empty() ? Json(*meta) : Json(JsonObject{{"title", "Sampler"}});
        // n, in and meta all point into the old node, so it is overwritten only after everything
        // needed has been copied out.
        node = std::move(replaced);
        // With several qualifying samplers the last one visited sets the count.
        resolved["executed_steps"] = run;
    }
}

}  // namespace velmora::jobs
