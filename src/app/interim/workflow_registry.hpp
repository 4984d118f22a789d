// INTERIM workflow registry, replaced by the workflow-registry subsystem: it
// builds and caches nothing yet, so invalidating its cache has no effect.
#pragma once

namespace velmora::comfy {
class ComfyClient;
}
namespace velmora::config {
struct Settings;
}
namespace velmora::model_index {
class ModelIndex;
}

namespace velmora::workflows {

class WorkflowRegistry {
public:
    WorkflowRegistry(comfy::ComfyClient&, const config::Settings&, model_index::ModelIndex&) {}

    // Empties the cache of the workflow list and analyses.
    void invalidate() {}
};

}  // namespace velmora::workflows
