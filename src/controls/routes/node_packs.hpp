// Installing an engine node pack: a git clone at a fixed commit in the
// engine's custom_nodes folder, which the engine loads after a restart.
#pragma once

#include "controls/kits.hpp"
#include "core/json.hpp"
#include "net/asio.hpp"

#include <chrono>

namespace velmora::controls {

// The refusal when the engine's folder map names no engine folder.

// Longest one git command of an install may run.
inline constexpr std::chrono::seconds NODE_PACK_GIT_TIMEOUT{300};

// Clones `pack` and checks out its commit as <engine folder>/custom_nodes/
// <name>, the engine folder taken from the engine's folder map (`folders`,
// may be null); the answer of install-nodes. Nothing is run when something
// is there already. The clone is made in a folder of its own under the
// engine folder and moved into place once checked out, so a failed, timed-out
// or cancelled install leaves no half-made pack that would count as present.
// HttpError 500 without an engine folder or when git fails (its output's
// end); net::TimeoutError once a git command outlasts `timeout` (its process
// group killed first), like a cancellation.
asio::awaitable<JsonObject> install_node_pack(const NodePack& pack, const JsonObject* folders,
                                              std::chrono::milliseconds timeout);

}  // namespace velmora::controls
