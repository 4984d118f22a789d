// The shape of a shared document's `meta`: what the page writes and reads,
// and what a save is checked against. Every object in it is open, so members
// a client adds travel along unchanged.
#pragma once

#include "core/json.hpp"
#include "net/http_error.hpp"

#include <vector>

namespace velmora::shared {

// frame, layers[] (each with its tiles as [where, key] pairs), mask, history
// (kept layers, undo and redo steps) and the format version v.
const Json& meta_schema();

// Every way `meta` breaks meta_schema() or cannot be walked for its tile
// keys (a step nested in a group is checked by the walk), at its place under
// ["body", "meta"]. Empty when the store can take it.
std::vector<net::ValidationIssue> meta_issues(const Json& meta);

}  // namespace velmora::shared
