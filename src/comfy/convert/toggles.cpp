// Switchable steps: nodes and groups controlled by rgthree switch nodes,
// groups and nodes titled with "?", and nodes left bypassed, gathered as
// units a person can switch on or off.
#include "comfy/convert/catalogue.hpp"
#include "comfy/convert/converter.hpp"
#include "comfy/convert/fields.hpp"
#include "core/py.hpp"
#include "core/text.hpp"

#include <numeric>

namespace velmora::convert::detail {

// Gives the positions in `prompt` of what a node of this level emitted: a contiguous range for a
// subgraph instance, one position for a plain node, nothing for a node that was not emitted.
std::vector<std::size_t> Converter::_members(const Graph& g, std::int64_t nid) const {
    if (const std::unique_ptr<Graph>* child = g.children.find(nid)) {
        // An instance's inner nodes, at every depth, were emitted together
        // while the walk was inside its subtree.
        const std::size_t pos = level_pos_.at(child->get());
        // The range ends where the first level after the subtree begins. With pos 2 and
        // subtree_levels 3, `after` is 5; if spans 2 and 5 begin at 10 and 17, the result is 10 to
        // 16. When no level follows, the range runs to the end of `prompt`.
        const std::size_t after = pos + spans_[pos].subtree_levels;
        const std::size_t begin = spans_[pos].emit_begin;
        const std::size_t end = after < levels_.size() ? spans_[after].emit_begin : prompt.size();
        std::vector<std::size_t> out(end - begin);
        std::iota(out.begin(), out.end(), begin);
        return out;
    }
    auto it = prompt.find(g.flat_id(nid));
    if (it == prompt.end()) return {};
    return {static_cast<std::size_t>(it - prompt.begin())};
}

namespace {

// A node's canvas position; JSON true and false count as 1 and 0.
std::optional<std::pair<double, double>> _pos(const JsonObject& node) {
    const Json& pos = member(node, "pos");
    const Json* x = nullptr;
    const Json* y = nullptr;
    // The position may be an object with the keys "0" and "1" or an array of at least two entries;
    // another shape leaves x null and gives no position.
    if (const JsonObject* o = pos.if_object()) {
        x = &member(*o, "0");
        y = &member(*o, "1");
    } else if (const JsonArray* a = pos.if_array(); a && a->size() >= 2) {
        x = &(*a)[0];
        y = &(*a)[1];
    }
    if (!x) return std::nullopt;
    auto nx = as_double(*x);
    auto ny = as_double(*y);
    if (!nx || !ny) return std::nullopt;
    return std::pair{*nx, *ny};
}

std::string first_truthy_text(std::initializer_list<const Json*> values) {
    for (const Json* v : values) {
        if (truthy(*v)) return text_of(*v);
    }
    return {};
}

std::string without_question_marks(const std::string& title) {
    // A title of question marks only makes the search return npos, which substr would reject with
    // an exception; the clamp to the size gives an empty text instead.
    return title.substr(std::min(title.find_first_not_of('?'), title.size()));
}

}  // namespace

// Gathers the units level by level, naming nodes by their position in `prompt`. The per-node
// vectors are sized once in the constructor, so `prompt` must keep its size and order while a
// collector lives. Of units that switch the same nodes the first one added stays, so the order of
// the passes decides which key and label are shown.
class ToggleCollector {
public:
    explicit ToggleCollector(Converter& c)
        : c_(c),
          off_(c.prompt.size()),
          lora_(c.prompt.size()),
          taken_(c.prompt.size()),
          stamp_(c.prompt.size()) {
        for (const std::string& id : c_.off_default) {
            if (auto it = c_.prompt.find(id); it != c_.prompt.end()) off_[index(it)] = true;
        }
        for (std::size_t i = 0; i < lora_.size(); ++i) lora_[i] = _is_lora(entry(i).value().as_object());
    }

    void run() {
        for (const Graph* g : c_._walk()) level(*g);
        // Runs after all levels, because only then does taken_ show which bypassed nodes no unit
        // covers. Each of them gets a unit of its own, except LoRA nodes, which add() drops.
        for (const std::string& id : c_.off_default) {
            auto it = c_.prompt.find(id);
            if (it == c_.prompt.end() || taken_[index(it)]) continue;
            const std::string label = text_of(it->value().as_object().at("_meta").as_object().at("title"));
            add("node:" + id, label, {index(it)}, false, "bypassed");
        }
        c_.toggles = std::move(units_);
    }

private:
    std::size_t index(JsonObject::const_iterator it) const {
        return static_cast<std::size_t>(it - c_.prompt.begin());
    }
    const boost::json::key_value_pair& entry(std::size_t i) const { return c_.prompt.begin()[i]; }

    void level(const Graph& g) {
        const JsonArray& groups =
            g.definition ? array_member(*g.definition, "groups") : array_member(c_.workflow, "groups");
        // The cache is indexed by group number, which has a meaning only within one level, so it
        // starts empty here. It is not resized until the next level, which keeps the references
        // from group_members valid.
        group_cache_.assign(groups.size(), std::nullopt);
        // The number is the place in the unfiltered group list, so a skipped group does not shift
        // the keys of later ones. Prefix "12:" and index 0 give "group:12:0".
        const auto group_key = [&](std::size_t i) { return "group:" + g.prefix + std::to_string(i); };
        const auto group_title = [&](std::size_t i) -> const Json& {
            const JsonObject* group = groups[i].if_object();
            return group ? member(*group, "title") : null_json();
        };

        // 1. rgthree switch nodes that are active.
        bool groups_switched = false;
        for (const auto& [nid, node] : g.nodes) {
            const std::string t = text_of(member(*node, "type"));
            const bool is_switch =
                t.find("(rgthree)") != std::string::npos &&
                (t.find("Bypasser") != std::string::npos || t.find("Muter") != std::string::npos);
            if (!is_switch || !mode_is(*node, 0)) continue;
            // A switch with "Groups" in its type offers each group of the level; the other kinds
            // offer the nodes wired to their inputs.
            if (t.find("Groups") != std::string::npos) {
                // A second group switch would offer the very same units again.
                if (groups_switched) continue;
                groups_switched = true;
                for (std::size_t i = 0; i < groups.size(); ++i) {
                    const Json& title = group_title(i);
                    const auto& members = group_members(g, groups, i);
                    add(group_key(i), truthy(title) ? text_of(title) : "Group " + std::to_string(i + 1),
                        members, any_on(members), "group");
                }
                continue;
            }
            for (const Json& item : array_member(*node, "inputs")) {
                const JsonObject* input = item.if_object();
                if (!input) continue;
                const auto link_id = try_id(member(*input, "link"));
                const Link* link = link_id ? g.links.find(*link_id) : nullptr;
                const JsonObject* const* source = link ? g.nodes.find(link->origin_id) : nullptr;
                if (!source) continue;
                const std::string label = first_truthy_text(
                    {&member(*input, "name"), &member(**source, "title"), &member(**source, "type")});
                // A source that is a subgraph instance brings all its inner nodes, and the default
                // follows the instance's own mode.
                add("node:" + g.flat_id(link->origin_id), label, c_._members(g, link->origin_id),
                    mode_is(**source, 0), "switch");
            }
        }
        // 2. Groups titled with "?".
        for (std::size_t i = 0; i < groups.size(); ++i) {
            const std::string title = text_of(group_title(i));
            if (!title.starts_with('?')) continue;
            const auto& members = group_members(g, groups, i);
            add(group_key(i), without_question_marks(title), members, any_on(members), "group");
        }
        // 3. Nodes titled with "?".
        for (const auto& [nid, node] : g.nodes) {
            const std::string title = text_of(member(*node, "title"));
            if (!title.starts_with('?')) continue;
            add("node:" + g.flat_id(nid), without_question_marks(title), c_._members(g, nid),
                mode_is(*node, 0), "optional");
        }
    }

    // Emitted nodes whose position lies inside the group, edges included.
    const std::vector<std::size_t>& group_members(const Graph& g, const JsonArray& groups, std::size_t i) {
        std::optional<std::vector<std::size_t>>& cached = group_cache_[i];
        if (cached) return *cached;
        // Filled before the checks below, so a group with an unusable box is remembered as empty
        // and not examined again.
        cached.emplace();
        const JsonObject* group = groups[i].if_object();
        const JsonArray& bounding = group ? array_member(*group, "bounding") : empty_array();
        if (bounding.size() < 4) return *cached;
        double box[4];
        try {
            for (std::size_t k = 0; k < 4; ++k) box[k] = py_float(bounding[k]);
        } catch (const ValueError&) {
            return *cached;
        }
        const auto [x, y, w, h] = box;
        for (const auto& [nid, node] : g.nodes) {
            const auto pos = _pos(*node);
            // Only the node's position counts, not its size. The box 100, 50, 200, 100 takes x
            // from 100 to 300 and y from 50 to 150.
            if (!pos ||
                !(x <= pos->first && pos->first <= x + w && y <= pos->second && pos->second <= y + h)) {
                continue;
            }
            const auto members = c_._members(g, nid);
            cached->insert(cached->end(), members.begin(), members.end());
        }
        return *cached;
    }

    // A group starts switched on when any of its nodes does.
    bool any_on(const std::vector<std::size_t>& members) const {
        return std::any_of(members.begin(), members.end(), [&](std::size_t i) { return !off_[i]; });
    }

    // Drops repeated positions and LoRA nodes, then stores the unit unless nothing is left or an
    // earlier unit has the same set of nodes.
    void add(const std::string& key, const std::string& label, const std::vector<std::size_t>& nodes,
             bool default_, std::string_view via) {
        // A new number for each call makes all earlier stamps stale without clearing the vector.
        // Counting starts at 1 here, so the initial zeros never match.
        ++generation_;
        std::vector<std::size_t> kept;
        for (std::size_t i : nodes) {
            if (stamp_[i] == generation_) continue;
            stamp_[i] = generation_;
            if (!lora_[i]) kept.push_back(i);
        }
        if (kept.empty()) return;
        // Sets are compared in sorted form, so 4, 2 equals 2, 4, while `kept` holds the given
        // order for the "nodes" list.
        std::vector<std::size_t> sorted = kept;
        std::sort(sorted.begin(), sorted.end());
        if (!node_sets_.insert(std::move(sorted)).second) return;  // an earlier unit switches the same nodes

        JsonArray ids;
        for (std::size_t i : kept) {
            ids.emplace_back(entry(i).key());
            taken_[i] = true;
        }
        std::string shown = py_strip(label);
        // A label that is blank after stripping is replaced by the key.
        units_.push_back(JsonObject{{"key", key},
                                    {"label", shown.empty() ? key : shown},
                                    {"nodes", std::move(ids)},
                                    {"default", default_},
                                    {"via", via}});
    }

    Converter& c_;
    std::vector<bool> off_;
    std::vector<bool> lora_;
    // Set for nodes that belong to a stored unit; run() reads it to find the bypassed nodes left
    // over.
    std::vector<bool> taken_;
    std::vector<std::size_t> stamp_;
    std::size_t generation_ = 0;
    // Kept across all levels, so a unit can also repeat one from another level.
    std::set<std::vector<std::size_t>> node_sets_;
    std::vector<std::optional<std::vector<std::size_t>>> group_cache_;
    JsonArray units_;
};

// Needs the emitted prompt, the level spans and off_default complete, since the collector takes
// its sizes and node positions from them.
void Converter::_collect_toggles() {
    ToggleCollector(*this).run();
}

}  // namespace velmora::convert::detail
