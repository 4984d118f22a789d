#include "app/prompt_deps.hpp"

#include "downloads/downloads.hpp"
#include "workflows/registry/registry.hpp"
#include "library/library.hpp"

namespace velmora::app {

prompt::PromptDeps prompt_deps(State& s) {
    return prompt::PromptDeps{
        *s.comfy,
        [&s] { return s.workflows->_installed(); },
        [&s] { return s.downloads->public_(); },
        *s.library,
        *s.http,
    };
}

}  // namespace velmora::app
