/*
 * Collects tile keys from a document record into one set, so a key named by several layers or
 * steps appears once. _refs goes through the layers, the mask and then the history, handing each
 * layer and step to one RefWalk. Both end in pairs(), the one place that adds keys. The first
 * value that cannot be walked throws, and the keys found so far are lost with the walk.
 */
#include "shared/refs.hpp"

#include "core/py.hpp"
#include "shared/errors.hpp"
#include "shared/record.hpp"

#include <string_view>

namespace velmora::shared {
namespace {

class RefWalk {
public:
    std::set<std::string> keys;

    void layer(const Json& d) {
        if (!d.is_object()) throw ShapeError("a layer is not an object");
        pairs(member(d, "tiles"));
    }

    void step(const Json& s) {
        if (!s.is_object()) throw ShapeError("a history step is not an object");
        const Json& kind = member(s, "t");
        // A step of no text kind, or of a kind other than the two below, is passed over without an
        // error.
        if (!kind.is_string()) return;
        if (kind.get_string() == "tiles") {
            pairs(member(s, "before"));
            pairs(member(s, "after"));
        } else if (kind.get_string() == "group") {
            // Recurses once per nesting level, so the depth of the record sets the depth of the
            // stack.
            for (const Json& inner : list(member(s, "steps"), "steps")) step(inner);
        }
    }

    // A list slot: empty means nothing, anything else but a list cannot be walked.
    static const JsonArray& list(const Json& v, std::string_view what) {
        static const JsonArray none;
        if (!truthy(v)) return none;
        if (!v.is_array()) throw ShapeError(std::string(what) + " is not a list");
        return v.get_array();
    }

private:
    void pairs(const Json& v) {
        if (!truthy(v) || v.is_string() || v.is_object()) return;
        if (!v.is_array()) throw ShapeError("a list of tile pairs is a number");
        for (const Json& pair : v.get_array()) {
            if (pair.is_array()) {
                const JsonArray& p = pair.get_array();
                // ["0,1", "canvas:a"] adds "canvas:a"; ["0,1", ""] and lists of any other length
                // add nothing.
                if (p.size() == 2 && truthy(p[1])) keys.insert(py_str(p[1]));
            } else if (pair.is_object()) {
                // Only an object of exactly two members is refused; one of another size is skipped
                // like a text.
                if (pair.get_object().size() == 2) throw ShapeError("a tile pair is an object");
            } else if (!pair.is_string()) {
                throw ShapeError("a tile pair is not a list");
            }
        }
    }
};

}  // namespace

std::set<std::string> _refs(const Json& meta) {
    RefWalk walk;
    // Comes before the object test, so that null gives an empty set instead of a ShapeError.
    if (!truthy(meta)) return {};
    if (!meta.is_object()) throw ShapeError("meta is not an object");
    for (const Json& d : RefWalk::list(member(meta, "layers"), "layers")) walk.layer(d);
    if (const Json& mask = member(meta, "mask"); truthy(mask)) walk.layer(mask);
    const Json& history = member(meta, "history");
    if (truthy(history)) {
        if (!history.is_object()) throw ShapeError("history is not an object");
        for (const Json& d : RefWalk::list(member(history, "layers"), "history.layers")) walk.layer(d);
        for (const Json& s : RefWalk::list(member(history, "undo"), "undo")) walk.step(s);
        for (const Json& s : RefWalk::list(member(history, "redo"), "redo")) walk.step(s);
    }
    return std::move(walk.keys);
}

}  // namespace velmora::shared
