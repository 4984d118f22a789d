// The two graph formats of the engine and the records a UI workflow is read
// into before conversion: parsed links and graph levels (the top level and the
// inner graph of each subgraph instance).
#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora::convert {

inline constexpr int MODE_MUTED = 2;
inline constexpr int MODE_BYPASS = 4;
// Pseudo-node ids of a subgraph's inputs and outputs in its inner links.
inline constexpr std::int64_t SUBGRAPH_INPUT_NODE = -10;
inline constexpr std::int64_t SUBGRAPH_OUTPUT_NODE = -20;

// The conversion's own refusal; `what()` is the text shown to the person.
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An object of nodes that all carry `class_type`, and no `nodes` key.
bool is_api_format(const Json& data);
// An object whose `nodes` is an array.
bool is_ui_format(const Json& data);

// One parsed link. `type` points into the workflow (or at a shared "*").
struct Link {
    std::int64_t origin_id = 0;
    std::int64_t origin_slot = 0;
    std::int64_t target_id = 0;
    std::int64_t target_slot = 0;
    const Json* type = nullptr;
};

// An insertion-ordered map from integer id with Python dict assignment: a
// repeated id takes the new value and keeps its first position.
template <class V>
class IdMap {
public:
    using Item = std::pair<std::int64_t, V>;

    void insert_or_assign(std::int64_t id, V value) {
        auto [it, added] = index_.try_emplace(id, items_.size());
        if (added) {
            items_.emplace_back(id, std::move(value));
        } else {
            items_[it->second].second = std::move(value);
        }
    }
    const V* find(std::int64_t id) const {
        auto it = index_.find(id);
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }
    bool contains(std::int64_t id) const { return index_.count(id) != 0; }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::vector<Item> items_;
    std::unordered_map<std::int64_t, std::size_t> index_;
};

// One graph level. Node objects and definitions are the workflow's own; the
// workflow must outlive the level.
struct Graph {
    IdMap<const JsonObject*> nodes;
    IdMap<Link> links;
    std::string prefix;
    const Graph* parent = nullptr;
    const JsonObject* instance = nullptr;
    const JsonObject* definition = nullptr;
    IdMap<std::unique_ptr<Graph>> children;

    // The level's prefix followed by the node id in decimal ("83:27").
    std::string flat_id(std::int64_t node_id) const;
};

namespace detail {

// Links of a workflow or definition by id, from the list or object form.
// Ids and numbers that are not integers raise ConversionError.
IdMap<Link> _parse_links(const Json& raw);

}  // namespace detail
}  // namespace velmora::convert
