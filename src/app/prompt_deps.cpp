/*
 * Binds the State's services for the prompt assistant; the two lambdas ask the workflows and the
 * queue anew at each call.
 */
#include "app/prompt_deps.hpp"

#include "downloads/downloads.hpp"
#include "workflows/registry/registry.hpp"
#include "library/library.hpp"

namespace velmora::app {

prompt::PromptDeps prompt_deps(State& s) {
    return prompt::PromptDeps{
        *s.comfy,
        [&workflows = *s.workflows] { return workflows._installed(); },
        [&queue = *s.downloads] { return queue.public_(); },
        *s.library,
        *s.http,
    };
}

}  // namespace velmora::app
