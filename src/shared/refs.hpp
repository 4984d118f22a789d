// The tile keys a document record names: the walk over its layers, mask and
// undo history.
#pragma once

#include "core/json.hpp"

#include <set>
#include <string>

namespace velmora::shared {

// Every tile key `meta` names: the pairs [x, key] of the `tiles` of each
// layer (meta.layers, meta.mask, meta.history.layers) and of the `before` and
// `after` of each "tiles" step of meta.history.undo and .redo, "group" steps
// walked to any depth. A pair whose key is empty names nothing; a key that is
// no text counts in its text form. Texts or objects where a list of pairs is
// expected, and text items in such a list, name nothing. Values the walk
// cannot take (a `layers` that is not a list, a layer that is not an object,
// a pair that is null or a number, ...) throw ShapeError. An empty `meta`
// names nothing.
std::set<std::string> _refs(const Json& meta);

}  // namespace velmora::shared
