/*
 * Fills the job routes' dependencies by dereferencing the State's service pointers, so those
 * services must exist before the call. The two download actions keep a reference to the queue,
 * which must outlive them.
 */
#include "app/generate_wiring.hpp"

#include "app/download_actions.hpp"
#include "app/prompt_deps.hpp"
#include "comfy/client/client.hpp"
#include "config/settings.hpp"
#include "workflows/registry/registry.hpp"

namespace velmora::app {

jobs::JobRoutesDeps job_routes_deps(State& s) {
    return jobs::JobRoutesDeps{
        .comfy = *s.comfy,
        .workflows = *s.workflows,
        .jobs = *s.jobs,
        .settings = *s.settings,
        .embeddings = s.embeddings,
        .add_downloads = queue_add(*s.downloads),
        .wait_keys = queue_wait_keys(*s.downloads),
        .prompt = prompt_deps(s),
    };
}

}  // namespace velmora::app
