// apply_values: the run's graph, built on a deep copy in a fixed order of
// steps (parameters, image slots, switched-off steps, LoRAs, soft mask,
// external VAE, quantised loaders), and the values the run used.
#include "workflows/apply/steps.hpp"

#include "core/py.hpp"
#include "core/text.hpp"

#include <cmath>

namespace velmora::apply {
namespace detail {
namespace {

// A seed the person left open: null, -1 or an empty text.
bool unset_seed(const Json& v) {
    if (v.is_null()) return true;
    if (v.is_string()) return v.get_string().empty();
    return is_number(v, false) && as_double(v) == -1.0;
}

// A fresh seed within the parameter's own limits, so the engine never
// refuses it; when no seed from 1 to MAX_SEED fits them, the draw is limited.
Json drawn_seed(const JsonObject& param, const RandomBits& bits) {
    double lo = 1;
    double hi = static_cast<double>(MAX_SEED);
    if (const auto min = as_double(member(param, "min"))) lo = std::max(lo, std::ceil(*min));
    if (const auto max = as_double(member(param, "max"))) hi = std::min(hi, std::floor(*max));
    if (lo <= hi) return random_seed(static_cast<std::int64_t>(lo), static_cast<std::int64_t>(hi), bits);
    return _coerce(param, Json(random_seed(1, MAX_SEED, bits)));
}

// How a value reads in a warning: a text as it is, anything else in its
// text form; a long one cut short.
std::string shown(const Json& v) {
    constexpr std::size_t LONGEST = 80;
    const std::string text = v.is_string() ? std::string(v.get_string()) : py_str(v);
    return cp_len(text) > LONGEST ? cp_prefix(text, LONGEST) + "…" : text;
}

// The warning for a value the run could not use as given.
std::string replaced_warning(const JsonObject& param, const Json& given, const Json& used, Replaced why) {
    const Json& label = member(param, "label");
    const std::string name = label.is_string() && !label.get_string().empty()
                                 ? std::string(label.get_string())
                                 : shown(member(param, "key"));
    const char* reason = why == Replaced::not_a_number    ? " не число"
                         : why == Replaced::not_an_option ? " нет среди вариантов"
                                                          : " вне пределов";
    return "«" + name + "»: «" + shown(given) + "»" + reason + " — взято «" + shown(used) + "»";
}

// `given` for parameter `param`, noting in `warnings` when another value
// takes its place.
Json coerced(const JsonObject& param, const Json& given, std::vector<std::string>& warnings) {
    Replaced why = Replaced::no;
    Json value = _coerce(param, given, &why);
    if (why != Replaced::no && !py_equal(value, given))
        warnings.push_back(replaced_warning(param, given, value, why));
    return value;
}

const JsonArray& target_pair(const Json& t, const Json& key) {
    if (!is_pair(t) || !t.get_array()[1].is_string())
        throw ApplyError("Parameter " + repr(key) + " has a target that is not a [node, input] pair");
    return t.get_array();
}

void apply_params(JsonObject& graph, const JsonObject& schema, const JsonObject& values,
                  const ApplyArgs& args, Applied& out) {
    JsonObject& resolved = out.resolved;
    for (const Json& p : array_or_empty(schema, "params", "The schema's params")) {
        const JsonObject& rec = record(p, "A parameter record");
        const Json& key = member(rec, "key");
        if (!key.is_string()) throw ApplyError("A parameter record has no key");
        const Json& targets = member(rec, "targets");
        if (!targets.is_array()) throw ApplyError("Parameter " + repr(key) + " has no targets");
        const std::string_view k = key.get_string();
        const auto given = values.find(k);
        Json value;
        if (given == values.end()) {
            const Json& own = member(rec, "value");
            value = k != "seed"       ? own
                    : unset_seed(own) ? drawn_seed(rec, args.random_bits)
                                      : _coerce(rec, own);
        } else if (k == "seed" && unset_seed(given->value())) {
            value = drawn_seed(rec, args.random_bits);
        } else {
            value = coerced(rec, given->value(), out.warnings);
        }
        for (const Json& t : targets.get_array()) {
            const JsonArray& target = target_pair(t, key);
            if (has_node(graph, target[0]))
                inputs_of(graph, target[0].get_string())[target[1].get_string()] = value;
        }
        resolved[k] = std::move(value);
    }
}

void apply_toggles(JsonObject& graph, const JsonObject& schema, const JsonObject* toggles,
                   JsonObject& resolved) {
    const JsonObject& through = object_or_empty(schema, "passthrough", "The schema's passthrough");
    // Switched-off nodes are rewired one after another and removed together.
    std::unordered_set<std::string> cut;
    JsonObject states;
    for (const Json& u : array_or_empty(schema, "toggles", "The schema's toggles")) {
        const JsonObject& unit = record(u, "A toggle unit");
        const Json& key = member(unit, "key");
        if (!key.is_string()) throw ApplyError("A toggle unit has no key");
        if (!unit.contains("default")) throw ApplyError("Toggle " + repr(key) + " has no default");
        const Json& nodes = member(unit, "nodes");
        if (!nodes.is_array()) throw ApplyError("Toggle " + repr(key) + " has no nodes");
        const Json* given = toggles ? toggles->if_contains(key.get_string()) : nullptr;
        const Json& state = given ? *given : unit.at("default");
        if (!truthy(state)) {
            for (const Json& n : nodes.get_array()) {
                if (!n.is_string()) continue;
                const Json& wiring = member(through, n.get_string());
                if (!wiring.is_null() && !wiring.is_object())
                    throw ApplyError("The wiring map of node " + repr(n) + " is not an object");
                _bypass_node(graph, n.get_string(), wiring.is_object() ? wiring.get_object() : JsonObject{},
                             &cut);
            }
        }
        states[key.get_string()] = state;
    }
    erase_nodes(graph, cut);
    resolved["toggles"] = std::move(states);
}

}  // namespace
}  // namespace detail

Applied apply_values(const JsonObject& prompt, const JsonObject& schema, const JsonObject& values,
                     const ApplyArgs& args) {
    using namespace detail;
    Applied out{prompt, {}};
    apply_params(out.graph, schema, values, args, out);
    apply_images(out.graph, schema, args, out.resolved);
    apply_toggles(out.graph, schema, args.toggles, out.resolved);
    apply_loras(out.graph, schema, args, out.resolved);
    if (truthy(member(out.resolved, "inpaint"))) _differential_diffusion(out.graph);
    _apply_checkpoint_vae(out.graph, member(out.resolved, "vae"));
    _sync_quant_loaders(out.graph);
    return out;
}

}  // namespace velmora::apply
