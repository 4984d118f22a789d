#include "app/route_table.hpp"

#include "agents/routes/routes.hpp"
#include "app/catalog_wiring.hpp"
#include "app/comfy_error_handler.hpp"
#include "app/download_actions.hpp"
#include "app/events.hpp"
#include "app/guard.hpp"
#include "app/generate_wiring.hpp"
#include "app/launcher_wiring.hpp"
#include "app/prompt_deps.hpp"
#include "app/status_routes.hpp"
#include "app/studio_shell.hpp"
#include "app/updates.hpp"
#include "app/ws_route.hpp"
#include "config/settings.hpp"
#include "controls/routes/routes.hpp"
#include "downloads/downloads.hpp"
#include "fast/routes/routes.hpp"
#include "jobs/job_manager.hpp"
#include "jobs/routes/routes.hpp"
#include "launcher/routes/routes.hpp"
#include "library/routes/routes.hpp"
#include "lora/routes/routes.hpp"
#include "model_index/routes/routes.hpp"
#include "pairing/pairing.hpp"
#include "pairing/routes/routes.hpp"
#include "projects/routes/routes.hpp"
#include "prompt/routes/routes.hpp"
#include "shared/routes/routes.hpp"
#include "workflows/registry/registry.hpp"

namespace velmora::app {

namespace {

// Pairing.allowed of the server's pairing record, which a reset changes in place.
PairingCheck pairing_check(pairing::Pairing& pairing) {
    return [&pairing](std::optional<std::string_view> host, std::optional<std::string_view> cookie) {
        return pairing.allowed(host, cookie);
    };
}

model_index::ModelIndexRoutesDeps index_routes_deps(State& s) {
    return {.index = *s.index,
            .comfy = *s.comfy,
            .invalidate_workflows = [&workflows = *s.workflows] { workflows.invalidate(); },
            .downloads = *s.downloads,
            .http = *s.http,
            .settings = *s.settings};
}

controls::ControlRoutesDeps control_routes_deps(State& s) {
    return {.comfy = *s.comfy,
            .library = *s.library,
            .workflows = *s.workflows,
            .settings = *s.settings,
            .add_downloads = queue_add(*s.downloads),
            .wait_keys = queue_wait_keys(*s.downloads),
            .downloads_public = [&queue = *s.downloads] { return queue.public_(); }};
}

StatusRoutesDeps status_routes_deps(State& s) {
    return {.settings = *s.settings,
            .comfy = *s.comfy,
            .comfy_mgr = *s.comfy_mgr,
            .workflows = *s.workflows,
            .updater = *s.updater,
            .update_wake = s._update_wake};
}

}  // namespace

void build_route_table(net::Router& r, State& s) {
    r.set_local_test([](const net::Request& req) { return pairing::is_local(req.client_host()); });
    // 1. Status and settings; the engine-error handler comes after the first.
    const StatusRoutesDeps status = status_routes_deps(s);
    register_comfy_managed_route(r, status);
    r.on_exception<comfy::ComfyError>(_comfy_error);
    register_status_settings_routes(r, status);
    const auto index = index_routes_deps(s);
    const auto catalog = catalog_routes_deps(s);
    // 2. Workflows.
    jobs::register_workflow_routes(r, jobs::WorkflowRoutesDeps{*s.comfy, *s.workflows, *s.index});
    // 3. Catalog and downloads.
    catalog::register_catalog_routes(r, catalog);
    // 4. Model index and models.
    model_index::register_model_index_routes(r, index);
    // 5. Embeddings.
    catalog::register_embedding_routes(r, catalog);
    // 6. Control.
    controls::register_control_routes(r, control_routes_deps(s));
    // 7. Projects: the trash routes come before the {pid} routes.
    projects::register_project_routes(r, projects::ProjectRoutesDeps{*s.projects, s.hub->broadcaster()});
    // 8. Models of one engine folder, after the literal /api/models/ routes.
    model_index::register_model_folder_route(r, index);
    // 9. Generation and jobs.
    jobs::register_job_routes(r, job_routes_deps(s));
    // 10. Fast mode.
    fast::register_fast_routes(
        r, fast::FastRoutesDeps{*s.fast, *s.comfy, *s.jobs, *s.library, s.hub->broadcaster()});
    // 11. 3D body models.
    projects::register_models3d_routes(r, projects::Models3dRoutesDeps{*s.settings});
    // 12. Library.
    library::register_library_routes(r, library::LibraryRoutesDeps{*s.library, s.hub->broadcaster(), *s.http});
    // 13. Shared documents.
    shared::register_shared_routes(r, shared::SharedRoutesDeps{*s.shared, s.hub->broadcaster()});
    // 14. LoRA dataset.
    lora::register_lora_routes(r);
    // 15. Prompt assistant.
    prompt::register_prompt_routes(r, prompt_deps(s));
    // 16. LoRA dataset, continued, with the agent routes.
    lora::register_lora_install_routes(r);
    agents::register_agent_routes(r, agents::AgentRoutesDeps{*s.settings});
    lora::register_lora_more_routes(r);
    // 17. MCP endpoint.
    lora::register_mcp_routes(r);
    // 18. The request guard; it wraps every HTTP request wherever it sits.
    GuardDeps guard;
    guard.allowed = pairing_check(*s.pairing);
    r.use(make_lan_guard(std::move(guard)));
    // 19. Pairing.
    pairing::register_pairing_routes(
        r, pairing::PairingRoutesDeps{.pairing = *s.pairing, .settings = *s.settings});
    // 20. Event socket.
    register_ws_route(r, WsEventsDeps{.hub = *s.hub,
                                      .allowed = pairing_check(*s.pairing),
                                      .status = [status] { return Json(_status(status)); },
                                      .jobs = [&jobs = *s.jobs] { return Json(jobs.list()); }});
    // 21. Launcher: its page, the studio shell, then its API.
    launcher::register_launcher_page_route(r);
    register_studio_shell_route(r, StudioShellRoutesDeps{*s.settings});
    launcher::register_launcher_api_routes(r, launcher_routes_deps(s));
    // 22. Updates.
    updater::register_update_routes(r, update_routes_deps(s));
}

}  // namespace velmora::app
