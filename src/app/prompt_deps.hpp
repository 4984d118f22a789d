// The prompt assistant's services, taken from the State: the route table
// registers its routes with them, and the generate route asks it for the
// style phrases of its style-reference pictures.
#pragma once

#include "app/state.hpp"
#include "prompt/prompt.hpp"

namespace velmora::app {

prompt::PromptDeps prompt_deps(State& s);

}  // namespace velmora::app
