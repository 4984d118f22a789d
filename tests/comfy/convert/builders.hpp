// Builders for small UI workflows: nodes with input and output slots, links
// that keep both ends' slot fields in step, groups and subgraph definitions.
#pragma once

#include "comfy/convert/convert.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::convert::testing {

// One graph: the top level of a workflow or the inner graph of a definition.
class GraphBuilder {
public:
    // Adds a node; `widgets` becomes its widgets_values unless null.
    GraphBuilder& node(std::int64_t id, std::string_view type, Json widgets = nullptr, int mode = 0) {
        JsonObject n{{"id", id},     {"type", type},          {"pos", JsonArray{0, 0}},
                     {"mode", mode}, {"inputs", JsonArray{}}, {"outputs", JsonArray{}}};
        if (!widgets.is_null()) n["widgets_values"] = std::move(widgets);
        nodes_.push_back(std::move(n));
        return *this;
    }
    // Sets any field of a node (title, pos, properties, ...).
    GraphBuilder& set(std::int64_t id, std::string_view key, Json value) {
        at(id)[key] = std::move(value);
        return *this;
    }
    // Adds an input slot; `widget` names the widget it stands for, if any.
    GraphBuilder& in(std::int64_t id, std::string_view name, std::string_view type,
                     std::string_view widget = "") {
        JsonObject slot{{"name", name}, {"type", type}, {"link", nullptr}};
        if (!widget.empty()) slot["widget"] = JsonObject{{"name", widget}};
        at(id)["inputs"].as_array().push_back(std::move(slot));
        return *this;
    }
    GraphBuilder& out(std::int64_t id, std::string_view type) {
        at(id)["outputs"].as_array().push_back(
            JsonObject{{"name", type}, {"type", type}, {"links", JsonArray{}}});
        return *this;
    }
    // Links output `from_slot` of `from` to input `to_slot` of `to`. The
    // subgraph pseudo-nodes -10 and -20 have no slots to update; a link into
    // -20 is recorded in the definition output's linkIds.
    std::int64_t link(std::int64_t from, std::int64_t from_slot, std::int64_t to, std::int64_t to_slot,
                      std::string_view type = "*") {
        const std::int64_t id = next_link_++;
        links_.push_back(JsonArray{id, from, from_slot, to, to_slot, type});
        if (from != SUBGRAPH_INPUT_NODE) {
            at(from)["outputs"].as_array().at(from_slot).as_object()["links"].as_array().push_back(id);
        }
        if (to == SUBGRAPH_OUTPUT_NODE) {
            while (outputs_.size() <= static_cast<std::size_t>(to_slot))
                outputs_.push_back(JsonObject{{"linkIds", JsonArray{}}});
            outputs_.at(to_slot).as_object()["linkIds"].as_array().push_back(id);
        } else {
            at(to)["inputs"].as_array().at(to_slot).as_object()["link"] = id;
        }
        return id;
    }
    GraphBuilder& group(std::string_view title, double x, double y, double w, double h) {
        groups_.push_back(JsonObject{{"title", title}, {"bounding", JsonArray{x, y, w, h}}});
        return *this;
    }
    // Subgraph inputs, by name, in slot order (definitions only).
    GraphBuilder& subgraph_input(std::string_view name) {
        inputs_.push_back(JsonObject{{"name", name}});
        return *this;
    }

    JsonObject& at(std::int64_t id) {
        for (Json& n : nodes_) {
            if (n.as_object().at("id") == id) return n.as_object();
        }
        throw std::logic_error("no node " + std::to_string(id));
    }

    // The graph as a top-level workflow, with the given definitions.
    JsonObject workflow(JsonArray definitions = {}) const {
        JsonObject w{{"nodes", nodes_}, {"links", links_}, {"groups", groups_}};
        if (!definitions.empty()) w["definitions"] = JsonObject{{"subgraphs", std::move(definitions)}};
        return w;
    }
    // The graph as a subgraph definition named `id`.
    Json definition(std::string_view id) const {
        return JsonObject{{"id", id},          {"nodes", nodes_},   {"links", links_},
                          {"groups", groups_}, {"inputs", inputs_}, {"outputs", outputs_}};
    }

private:
    JsonArray nodes_, links_, groups_, inputs_, outputs_;
    std::int64_t next_link_ = 1;
};

// A small node catalogue with the classes the tests use.
const JsonObject& catalogue();

// Prompt and record of a conversion against `catalogue()`.
inline ConversionResult convert(const JsonObject& workflow) {
    return ui_to_api(workflow, catalogue());
}

}  // namespace velmora::convert::testing
