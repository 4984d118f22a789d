/*
 * Finds which literal inputs a person should edit to change a prompt. _trace_text follows
 * conditioning links from a sampler input until a node yields text, and hands each text input to
 * _trace_string, which follows string links to the best literal. Both use LinkWalk, which queues
 * an id at most once, so loops end.
 */
#include "workflows/analyze/trace.hpp"

#include "core/py.hpp"
#include "core/text.hpp"

#include <deque>
#include <tuple>
#include <unordered_set>

namespace velmora::analyze::detail {
namespace {

// A breadth-first walk over links of one output type. A link to an id that is
// no node of the prompt is not followed: such a graph is still analysed, and
// the dangling link simply leads nowhere.
class LinkWalk {
public:
    // The first id is queued unchecked, which is why callers test has_node after pop.
    LinkWalk(const GraphView& g, std::string_view first)
        : g_(g), seen_{std::string(first)}, queue_{std::string(first)} {}

    bool empty() const { return queue_.empty(); }
    // Call only when empty() is false; front() on an empty queue is undefined.
    std::string pop() {
        std::string nid = std::move(queue_.front());
        queue_.pop_front();
        return nid;
    }
    void follow(const Json& v, std::string_view type) {
        if (!_is_link(v)) return;
        const std::string src(link_source(v));
        // The type is checked on the exact output slot, so a node with several outputs is entered
        // only through one of the wanted type.
        if (seen_.contains(src) || !g_.has_node(src) || !g_.output_is(src, link_slot(v), type)) return;
        seen_.insert(src);
        queue_.push_back(src);
    }

private:
    const GraphView& g_;
    std::unordered_set<std::string> seen_;
    std::deque<std::string> queue_;
};

// Compared left to right; the higher score wins.
using Score = std::tuple<bool, bool, bool, std::size_t>;

Score score(const GraphView& g, std::string_view nid, std::string_view name, const JsonObject& options,
            const JsonString& text) {
    const bool primitive = starts_with(g.cls(nid), "Primitive") || name == "value";
    // An id such as "12:3" lies inside a subgraph; "12" does not.
    const bool outside = nid.find(':') == std::string_view::npos;
    const bool multiline = truthy(member(options, "multiline"));
    // Length only breaks ties: a primitive holding "cat" beats a multiline text of 200 characters
    // on another node.
    return {primitive, outside, multiline, cp_len(text)};
}

}  // namespace

std::vector<Target> _trace_text(const GraphView& g, std::string_view nid, std::string_view input_name,
                                bool stop_at_zero) {
    const Json* v = g.input(nid, input_name);
    if (!v || !_is_link(*v)) return {};
    LinkWalk walk(g, link_source(*v));
    while (!walk.empty()) {
        const std::string cur = walk.pop();
        if (!g.has_node(cur)) continue;
        // Stops the entire walk, not just this branch, even if other links are still queued.
        if (stop_at_zero && g.cls(cur) == "ConditioningZeroOut") return {};
        const JsonObject& in = g.inputs(cur);
        std::vector<Target> found;
        const auto trace = [&](std::string_view name) {
            if (!in.contains(name)) return;
            if (auto t = _trace_string(g, cur, name)) found.push_back(std::move(*t));
        };
        // If negative_prompt leads to no literal, the text inputs are still not tried; the walk
        // goes on along conditioning links.
        if (stop_at_zero && in.contains("negative_prompt")) {
            trace("negative_prompt");
        } else {
            for (std::string_view name : TEXT_INPUTS) trace(name);
        }
        // Stops at the nearest node that yields text but returns everything found there, so text_g
        // and text_l can give two targets.
        if (!found.empty()) return found;
        for (const auto& kv : in) walk.follow(kv.value(), "CONDITIONING");
    }
    return {};
}

std::optional<Target> _trace_string(const GraphView& g, std::string_view nid, std::string_view name) {
    const Json* v = g.input(nid, name);
    if (!v) return std::nullopt;
    if (!_is_link(*v)) {
        if (v->is_string()) return Target{std::string(nid), std::string(name)};
        // A literal that is not a string, such as a number, is no prompt text.
        return std::nullopt;
    }
    std::optional<Target> best;
    Score best_score{};
    LinkWalk walk(g, link_source(*v));
    while (!walk.empty()) {
        const std::string cur = walk.pop();
        if (!g.has_node(cur)) continue;
        for (const auto& kv : g.inputs(cur)) {
            const Json& val = kv.value();
            if (_is_link(val)) {
                walk.follow(val, "STRING");
                continue;
            }
            if (!val.is_string()) continue;
            const auto spec = g.input_spec(cur, kv.key());
            // Strings in choice lists, such as a file name, are not of type STRING and are passed
            // over.
            if (!spec || !spec->type->is_string() || spec->type->get_string() != "STRING") continue;
            const Score s = score(g, cur, kv.key(), *spec->options, val.get_string());
            // Strictly greater, so on equal scores the literal met first stays.
            if (!best || s > best_score) {
                best = Target{cur, std::string(kv.key())};
                best_score = s;
            }
        }
    }
    return best;
}

}  // namespace velmora::analyze::detail
