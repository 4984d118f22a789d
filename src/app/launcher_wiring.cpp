/*
 * Adapts the State to the launcher routes, mostly as small callbacks that forward to the engine
 * manager.
 */
#include "app/launcher_wiring.hpp"

#include "app/state.hpp"
#include "app/updates.hpp"
#include "comfy_manager/comfy_manager.hpp"
#include "config/settings.hpp"
#include "launcher/process_helpers.hpp"
#include "launcher/telemetry.hpp"

namespace velmora::app {

// Call it only once start-up has built the settings, the telemetry and the engine manager, since
// their pointers are dereferenced here. The engine callbacks hold a reference to that manager and
// do not own it, while the launcher-state callback reads the State at each call.
launcher::LauncherRoutesDeps launcher_routes_deps(State& s) {
    return {
        .settings = *s.settings,
        .telemetry = *s.telemetry,
        .launcher_state = [&s] { return _launcher_state(s); },
        .init_gpu = [&mgr = *s.comfy_mgr]() -> boost::asio::awaitable<void> { co_await mgr.init_gpu(); },
        .load_or_create_config = [&mgr = *s.comfy_mgr] { return mgr.load_or_create_config(); },
        .engine_running = [&mgr = *s.comfy_mgr] { return mgr.proc_running(); },
        .set_engine_state = [&mgr = *s.comfy_mgr](
                                comfy_manager::EngineState state,
                                std::string detail) { return mgr._set_state(state, std::move(detail)); },
        .restart_engine = [&mgr = *s.comfy_mgr] { return mgr.restart(); },
        .launch_studio_browser = launcher::_launch_studio_browser,
    };
}

}  // namespace velmora::app
