// What a generate request reaches, taken from the State.
#pragma once

#include "app/state.hpp"
#include "jobs/generate.hpp"

namespace velmora::app {

// Every callback reads the State when it runs, so a settings change or a new
// embeddings list applies without re-wiring.
jobs::GenerateDeps generate_deps(State& s);

}  // namespace velmora::app
