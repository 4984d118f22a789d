// The steps of value application and the graph surgery they share. Every
// function here edits the graph it is given in place.
#pragma once

#include "workflows/apply/apply.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

namespace velmora::apply::detail {

// --- graph access -------------------------------------------------------

// The member `key`, or a null value when absent.
const Json& member(const JsonObject& obj, std::string_view key);
// Whether `v` is the text `s`.
bool is_text(const Json& v, std::string_view s);
// Any two-element array: what the graph rewrites read as a link.
bool is_pair(const Json& v);
// Python str() of a link's source id.
std::string source_text(const Json& link);
// A link's output slot as an integer; ApplyError when it reads as none.
std::int64_t slot_of(const Json& link);
// Whether `id` is a text naming a node of `graph`.
bool has_node(const JsonObject& graph, const Json& id);
// The inputs of node `nid`; ApplyError when it is no node with inputs.
JsonObject& inputs_of(JsonObject& graph, std::string_view nid);
// The inputs of `node` (whose id is `nid`); ApplyError when it has none.
JsonObject& inputs_of(std::string_view nid, Json& node);
// The inputs object of a node, or nullptr when it has none.
JsonObject* inputs_if(Json& node);
// The array or object under `key` of a schema or argument record; a missing
// or false member reads as empty, another kind is an ApplyError.
const JsonArray& array_or_empty(const JsonObject& obj, std::string_view key, std::string_view what);
const JsonObject& object_or_empty(const JsonObject& obj, std::string_view key, std::string_view what);
// A record that must be an object.
const JsonObject& record(const Json& v, std::string_view what);

Json make_link(std::string_view id, std::int64_t slot);
// A new node: class_type, inputs, _meta {title}, in that order.
Json make_node(Json cls, JsonObject inputs, std::string_view title);
// The first `prefix` + n with n >= `next` that names no node; `next` moves
// past it. Ids a saved graph already holds are never reused.
std::int64_t free_number(const JsonObject& graph, std::string_view prefix, std::int64_t& next);

// Removes the nodes `ids` and keeps the order of the others.
void erase_nodes(JsonObject& graph, const std::unordered_set<std::string>& ids);

// --- steps --------------------------------------------------------------

// Why _coerce put another value in the place of the one it was given.
enum class Replaced { no, not_a_number, not_an_option, out_of_limits };

// `value` in the type of parameter record `param`, within its limits; the
// record's own value when it cannot be converted. `why`, when given, says
// whether the value was replaced and why (a conversion that keeps its
// meaning, such as "12" to 12 or 7.9 to 7 steps, is no replacement).
Json _coerce(const JsonObject& param, const Json& value, Replaced* why = nullptr);

// Image files, starting latents, denoise reset, exact size and inpaint mask.
void apply_images(JsonObject& graph, const JsonObject& schema, const ApplyArgs& args, JsonObject& resolved);

// Existing loader overrides, the anchor walk and the extra-LoRA chain.
void apply_loras(JsonObject& graph, const JsonObject& schema, const ApplyArgs& args, JsonObject& resolved);

// Removes LoRA loader `node_id`; consumers of its MODEL and CLIP outputs read
// what fed its `model` and `clip` inputs. Returns those two sources (slot 0,
// slot 1), null where the loader had no such input.
std::array<Json, 2> _bypass_lora(JsonObject& p, std::string_view node_id);

// Removes node `node_id` as the graph editor bypasses it: a consumer of
// output slot s reads the input the wiring map names for s, or loses the
// input when none serves it. Nothing when the node is not there. With
// `removed`, the node stays and its id is added there, for the caller to
// remove several at once with erase_nodes; an id there counts as removed.
void _bypass_node(JsonObject& p, std::string_view node_id, const JsonObject& through,
                  std::unordered_set<std::string>* removed = nullptr);

// Passes the model of every sampler that starts from an inpaint mask node
// through a DifferentialDiffusion node, so the mask gets soft edges.
void _differential_diffusion(JsonObject& p);

// Wires an external VAE file into a built-in checkpoint preset's graph.
void _apply_checkpoint_vae(JsonObject& p, const Json& vae_name);

}  // namespace velmora::apply::detail
