// The working state of one analysis and its steps, which run in a fixed
// order: that order fixes the order of the parameters and which control owns
// an input that several could claim.
#pragma once

#include "workflows/analyze/graph_view.hpp"

#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace velmora::analyze::detail {

struct Analysis {
    Analysis(const JsonObject& prompt, const JsonObject& object_info, const JsonObject& meta);

    const JsonObject& prompt;
    const JsonObject& meta;
    GraphView g;
    JsonArray params;
    // Inputs some control already owns.
    std::set<Target> covered;
    JsonArray warnings;
    std::unordered_set<std::string> off_default;
    std::vector<std::string> outputs;
    // Samplers met from the outputs, the main sampler first when there is one.
    std::vector<std::string> samplers;
    std::optional<std::string> main;
    JsonArray images;
    JsonArray loras;
    Json anchor;
    JsonArray missing_models;

    // Appends a parameter (none is ignored) and covers its targets.
    void add(std::optional<JsonObject> p);
};

// Steps in the order they run.
void find_outputs(Analysis& a);
void find_samplers(Analysis& a);
void add_prompt_params(Analysis& a);
void add_sampling_params(Analysis& a);
void add_size_params(Analysis& a);
void add_model_params(Analysis& a);
void find_image_slots(Analysis& a);
void find_loras(Analysis& a);
void find_model_anchor(Analysis& a);
void add_exposed_params(Analysis& a, const JsonArray* promoted);
void find_missing_models(Analysis& a);
// The kept toggle units; marks missing files of switched-off steps optional.
JsonArray apply_toggles(Analysis& a);
// The conversion record's wiring maps of the nodes of `toggles`.
JsonObject kept_passthrough(const Analysis& a, const JsonArray& toggles);

}  // namespace velmora::analyze::detail
