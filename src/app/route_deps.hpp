// The deps record of every route group, made from the State once start-up
// has filled it: plain references to its services, and a closure only where
// a route group runs an action of its own. The route table registers each
// group with the record made here; the update check loop of start-up and
// the embedding refresh after downloads take theirs here too.
#pragma once

#include "agents/routes/routes.hpp"
#include "app/guard.hpp"
#include "app/state.hpp"
#include "app/status_routes.hpp"
#include "app/studio_shell.hpp"
#include "app/ws_route.hpp"
#include "catalog/routes/routes.hpp"
#include "controls/routes/routes.hpp"
#include "fast/routes/routes.hpp"
#include "jobs/routes/routes.hpp"
#include "launcher/routes/routes.hpp"
#include "library/routes/routes.hpp"
#include "lora/routes/routes.hpp"
#include "model_index/routes/routes.hpp"
#include "pairing/routes/routes.hpp"
#include "projects/routes/routes.hpp"
#include "prompt/prompt.hpp"
#include "shared/routes/routes.hpp"
#include "updater/check_loop.hpp"
#include "updater/routes/routes.hpp"

namespace velmora::app {

StatusRoutesDeps status_routes_deps(State& s);
jobs::WorkflowRoutesDeps workflow_routes_deps(State& s);
// The record refers to the State's embeddings slot, which every refresh fills anew.
catalog::CatalogRoutesDeps catalog_routes_deps(State& s);
model_index::ModelIndexRoutesDeps index_routes_deps(State& s);
controls::ControlRoutesDeps control_routes_deps(State& s);
projects::ProjectRoutesDeps project_routes_deps(State& s);
jobs::JobRoutesDeps job_routes_deps(State& s);
fast::FastRoutesDeps fast_routes_deps(State& s);
projects::Models3dRoutesDeps models3d_routes_deps(State& s);
library::LibraryRoutesDeps library_routes_deps(State& s);
shared::SharedRoutesDeps shared_routes_deps(State& s);
// The prompt assistant's routes, and the generate route's style phrases.
prompt::PromptDeps prompt_deps(State& s);
lora::LoraRoutesDeps lora_routes_deps(State& s);
agents::AgentRoutesDeps agent_routes_deps(State& s);
GuardDeps guard_deps(State& s);
pairing::PairingRoutesDeps pairing_routes_deps(State& s);
// The socket's "hello" carries the status record of `status`.
WsEventsDeps ws_events_deps(State& s, const StatusRoutesDeps& status);
StudioShellRoutesDeps studio_shell_routes_deps(State& s);
launcher::LauncherRoutesDeps launcher_routes_deps(State& s);
updater::UpdateRoutesDeps update_routes_deps(State& s);
updater::UpdateLoopDeps update_loop_deps(State& s);

}  // namespace velmora::app
