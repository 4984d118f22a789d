// The Krea 2 controls step on one run's graph: the steer path inserts the
// engine's steer node behind the prompt encoder; the fallback path writes the
// cue phrase into the prompt and marks the run as waiting for a restart.
#include "krea/krea.hpp"

#include "core/py.hpp"
#include "core/text.hpp"

namespace velmora::krea {

namespace {

constexpr std::string_view STEER_ID = "velmora_krea_steer";
constexpr std::string_view STEER_ENC_ID = "velmora_krea_steer_enc";

Json link(std::string_view id) {
    return JsonArray{Json(id), Json(0)};
}

Json make_node(std::string_view cls, JsonObject inputs, std::string_view title) {
    JsonObject node;
    node["class_type"] = cls;
    node["inputs"] = std::move(inputs);
    node["_meta"] = JsonObject{{"title", title}};
    return node;
}

JsonObject* inputs_of(Json& node) {
    JsonObject* obj = node.if_object();
    if (!obj) return nullptr;
    Json* inputs = obj->if_contains("inputs");
    return inputs ? inputs->if_object() : nullptr;
}

const JsonObject& inputs_or_empty(Json& node) {
    static const JsonObject none;
    const JsonObject* inputs = inputs_of(node);
    return inputs ? *inputs : none;
}

std::string class_of(const Json& node) {
    const JsonObject* obj = node.if_object();
    return obj ? get_str(*obj, "class_type") : "";
}

// The run's seed as an integer JSON value (Python's int(seed or 0)); an
// unsigned seed above the signed range stays as it is.
Json seed_of(const JsonObject& resolved) {
    const Json* seed = resolved.if_contains("seed");
    if (!seed || !truthy(*seed)) return Json(std::int64_t(0));
    if (seed->is_uint64()) return *seed;
    return Json(py_int(*seed));
}

std::uint64_t low_64_bits(const Json& seed) {
    return seed.is_uint64() ? seed.get_uint64() : std::uint64_t(seed.get_int64());
}

// A link to output 0 of "pos": its node id reads as "pos" and its slot as 0.
bool links_pos_output_0(const Json& v) {
    const JsonArray* a = v.if_array();
    if (!a || a->size() != 2 || py_str((*a)[0]) != "pos") return false;
    try {
        return py_int((*a)[1]) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

// The prompt text the phrase is appended to: trimmed, "" when missing or
// false-like. A link counts as no text.
std::string base_text(const JsonObject& pos_inputs) {
    const Json* text = pos_inputs.if_contains("text");
    if (!text || !truthy(*text) || text->is_array()) return "";
    return py_strip(py_str(*text));
}

std::string with_phrase(const std::string& base, const std::string& phrase) {
    return base.empty() ? phrase : base + ", " + phrase;
}

void swap_euler(JsonObject& api, JsonObject& resolved, std::string_view replacement) {
    for (auto& [id, node] : api) {
        const std::string cls = class_of(node);
        if (cls != "KSampler" && cls != "KSamplerAdvanced") continue;
        JsonObject* inputs = inputs_of(node);
        if (!inputs) continue;
        const Json* name = inputs->if_contains("sampler_name");
        if (!name || !name->is_string() || name->get_string() != "euler") continue;
        (*inputs)["sampler_name"] = replacement;
        resolved["sampler"] = replacement;
    }
}

void steer_path(JsonObject& api, JsonObject& resolved, const CreativityProfile& profile, const Json& seed,
                const std::string& phrase, double strength) {
    JsonObject steer;
    steer["conditioning"] = link("pos");
    steer["seed"] = seed;
    steer["noise_strength"] = profile.noise;
    steer["switchover"] = profile.switchover;

    const JsonObject& pos_inputs = inputs_or_empty(api["pos"]);
    const Json* clip = pos_inputs.if_contains("clip");
    if (!phrase.empty() && strength > 0.0 && clip && !clip->is_null()) {
        JsonObject enc;
        enc["clip"] = *clip;
        enc["text"] = with_phrase(base_text(pos_inputs), phrase);
        api[STEER_ENC_ID] = make_node("CLIPTextEncode", std::move(enc), "Velmora Krea 2 Steer Encode");
        steer["steer_cond"] = link(STEER_ENC_ID);
        steer["steer_strength"] = strength;
    }

    for (auto& [id, node] : api) {
        if (id == "pos" || id == STEER_ID || id == STEER_ENC_ID || class_of(node) == "ConditioningZeroOut") continue;
        JsonObject* inputs = inputs_of(node);
        if (!inputs) continue;
        for (auto& [name, value] : *inputs)
            if (links_pos_output_0(value)) value = link(STEER_ID);
    }

    api[STEER_ID] = make_node("VelmoraKreaSteer", std::move(steer), "Velmora Krea 2 Creativity");
    if (profile.force_stochastic) swap_euler(api, resolved, "er_sde");
}

void fallback_path(JsonObject& api, JsonObject& resolved, const CreativityProfile& profile,
                   const std::string& phrase) {
    resolved["krea_node_pending_restart"] = true;
    if (!phrase.empty()) {
        Json& inputs = api["pos"].as_object()["inputs"];
        if (!inputs.is_object()) inputs = JsonObject{};
        JsonObject& pos_inputs = inputs.as_object();
        const Json* text = pos_inputs.if_contains("text");
        // A linked prompt text is left as it is: there is no literal to extend.
        if (!(text && text->is_array())) pos_inputs["text"] = with_phrase(base_text(pos_inputs), phrase);
    }
    if (profile.fallback_sampler) swap_euler(api, resolved, *profile.fallback_sampler);
}

}  // namespace

void apply_krea_controls(JsonObject& api, JsonObject& resolved, const Json& raw_controls, bool has_steer_node) {
    KreaControls controls = normalize_krea_controls(raw_controls);
    const Json seed = seed_of(resolved);
    if (controls.random_mode) {
        const auto drawn = detail::random_axes(low_64_bits(seed));
        controls.intensity = drawn[0];
        controls.complexity = drawn[1];
        controls.movement = drawn[2];
    }
    const CreativityProfile* profile = &CREATIVITY_PROFILES[1];
    for (const auto& p : CREATIVITY_PROFILES)
        if (p.level == controls.creativity) profile = &p;
    const auto [phrase, strength] = _steering_phrase(controls.intensity, controls.complexity, controls.movement);
    resolved["krea"] = controls.to_json();

    if (profile->noise <= 0.0001 && phrase.empty()) return;
    Json* pos = api.if_contains("pos");
    if (!pos || !truthy(*pos) || class_of(*pos) != "CLIPTextEncode") return;

    if (has_steer_node)
        steer_path(api, resolved, *profile, seed, phrase, strength);
    else
        fallback_path(api, resolved, *profile, phrase);
}

}  // namespace velmora::krea
