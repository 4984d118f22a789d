#include "app/launcher_wiring.hpp"

#include "app/state.hpp"
#include "app/updates.hpp"
#include "comfy_manager/comfy_manager.hpp"
#include "config/settings.hpp"
#include "launcher/process_helpers.hpp"
#include "launcher/telemetry.hpp"

namespace velmora::app {

launcher::LauncherRoutesDeps launcher_routes_deps(State& s) {
    launcher::LauncherRoutesDeps d;
    d.settings = [&s]() -> config::Settings& { return *s.settings; };
    d.launcher_state = [&s] { return _launcher_state(s); };
    d.telemetry = [&s]() -> launcher::TelemetryHub& { return *s.telemetry; };
    d.init_gpu = [&s]() -> boost::asio::awaitable<void> { co_await s.comfy_mgr->init_gpu(); };
    d.load_or_create_config = [&s] { return s.comfy_mgr->load_or_create_config(); };
    d.engine_running = [&s] { return s.comfy_mgr->proc_running(); };
    d.set_engine_state = [&s](std::string state, std::string detail) {
        return s.comfy_mgr->_set_state(std::move(state), std::move(detail));
    };
    d.restart_engine = [&s] { return s.comfy_mgr->restart(); };
    d.launch_studio_browser = launcher::_launch_studio_browser;
    return d;
}

}  // namespace velmora::app
