// The control routes: preprocessor preview and the installs of control
// models, preprocessor weights and node packs.
#pragma once

#include "catalog/records.hpp"
#include "controls/kits.hpp"
#include "controls/routes/node_packs.hpp"
#include "core/json.hpp"
#include "net/router.hpp"

#include "net/asio.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::comfy {
class ComfyClient;
}
namespace velmora::config {
struct Settings;
}
namespace velmora::downloads {
class Downloads;
}
namespace velmora::library {
class Library;
}
namespace velmora::workflows {
class WorkflowRegistry;
}

namespace velmora::controls {

struct ControlRoutesDeps {
    comfy::ComfyClient& comfy;
    library::Library& library;
    workflows::WorkflowRegistry& workflows;
    // The data folder, and the engine folder when the studio runs its own engine.
    const config::Settings& settings;
    // The model download queue: the installs queue their files there, the
    // preview waits for its preprocessor's weights.
    downloads::Downloads& downloads;
    // The node packs install-nodes knows, and how long one git command of
    // an install may run.
    const std::vector<std::pair<std::string, NodePack>>* node_packs = &NODE_PACKS();
    std::chrono::milliseconds git_timeout = NODE_PACK_GIT_TIMEOUT;
};

void register_control_routes(net::Router& r, const ControlRoutesDeps& deps);

}  // namespace velmora::controls
