#include "app/generate_wiring.hpp"

#include "app/prompt_deps.hpp"
#include "downloads/downloads.hpp"
#include "comfy/client/client.hpp"
#include "config/settings.hpp"
#include "workflows/registry/registry.hpp"

namespace velmora::app {

jobs::GenerateDeps generate_deps(State& s) {
    return jobs::GenerateDeps{
        .comfy = *s.comfy,
        .workflows = *s.workflows,
        .jobs = *s.jobs,
        .add_downloads = [&s](const std::vector<catalog::File>& files,
                              const std::string& group) { s.downloads->add(files, group); },
        .wait_keys = [&s](std::vector<std::string> keys) { return s.downloads->wait_keys(std::move(keys)); },
        .embeddings =
            [&s] {
                return jobs::EmbeddingChoice{s.settings->sd15_negative_embeddings,
                                             s.settings->sd15_positive_embeddings, *s.embeddings};
            },
        .data_dir = [&s] { return s.settings->data_dir(); },
        .prompt = [&s] { return prompt_deps(s); },
    };
}

}  // namespace velmora::app
