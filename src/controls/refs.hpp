// Where a built-in graph's model, VAE, conditionings and latent come out, and
// moving every consumer of one output onto another.
#pragma once

#include "catalog/edit_mode.hpp"
#include "catalog/records.hpp"
#include "core/json.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmora::controls {

// A link [node id, output slot], always a new array.
Json link(std::string_view nid, std::int64_t slot);

// The five endpoints "model", "vae", "pos", "neg", "latent" of the graph as
// the catalog builds it.
JsonObject graph_refs(const catalog::Preset& preset);
// The same, read from the guider / sampler / decoder of `p` where their
// inputs are links.
JsonObject live_refs(const JsonObject& p, const catalog::Preset& preset);

using NodeIds = std::set<std::string, std::less<>>;
// Every direct input of a node not in `skip` (nor a ConditioningZeroOut with
// `skip_zero`) that links to `src` gets a fresh copy of `dst`.
void _rewire(JsonObject& p, const Json& src, const Json& dst, const NodeIds& skip, bool skip_zero = false);

// The installed name standing for `name`: itself when listed exactly, else
// the first (in set order) whose base name equals it ignoring case.
std::optional<std::string> _resolve_file(std::string_view name, const catalog::NameSet& installed);

// The set `installed` holds for `kind`, empty when absent.
const catalog::NameSet& installed_of(const catalog::InstalledMap& installed, std::string_view kind);

}  // namespace velmora::controls
