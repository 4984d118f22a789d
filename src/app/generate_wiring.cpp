#include "app/generate_wiring.hpp"

#include "app/prompt_deps.hpp"
#include "downloads/downloads.hpp"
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
        .add_downloads = [&s](const std::vector<catalog::File>& files,
                              const std::string& group) { s.downloads->add(files, group); },
        .wait_keys = [&s](std::vector<std::string> keys) { return s.downloads->wait_keys(std::move(keys)); },
        .prompt = prompt_deps(s),
    };
}

}  // namespace velmora::app
