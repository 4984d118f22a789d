#include "app/route_table.hpp"

#include "app/comfy_error_handler.hpp"
#include "app/route_deps.hpp"
#include "lora/routes/routes.hpp"
#include "pairing/pairing.hpp"
#include "prompt/routes/routes.hpp"

namespace velmora::app {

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
    jobs::register_workflow_routes(r, workflow_routes_deps(s));
    // 3. Catalog and downloads.
    catalog::register_catalog_routes(r, catalog);
    // 4. Model index and models.
    model_index::register_model_index_routes(r, index);
    // 5. Embeddings.
    catalog::register_embedding_routes(r, catalog);
    // 6. Control.
    controls::register_control_routes(r, control_routes_deps(s));
    // 7. Projects: the trash routes come before the {pid} routes.
    projects::register_project_routes(r, project_routes_deps(s));
    // 8. Models of one engine folder, after the literal /api/models/ routes.
    model_index::register_model_folder_route(r, index);
    // 9. Generation and jobs.
    jobs::register_job_routes(r, job_routes_deps(s));
    // 10. Fast mode.
    fast::register_fast_routes(r, fast_routes_deps(s));
    // 11. 3D body models.
    projects::register_models3d_routes(r, models3d_routes_deps(s));
    // 12. Library.
    library::register_library_routes(r, library_routes_deps(s));
    // 13. Shared documents.
    shared::register_shared_routes(r, shared_routes_deps(s));
    // 14. LoRA dataset.
    const lora::LoraRoutesDeps lora_deps = lora_routes_deps(s);
    lora::register_lora_routes(r, lora_deps);
    // 15. Prompt assistant.
    prompt::register_prompt_routes(r, prompt_deps(s));
    // 16. LoRA dataset, continued, with the agent routes.
    lora::register_lora_install_routes(r, lora_deps);
    agents::register_agent_routes(r, agent_routes_deps(s));
    lora::register_lora_more_routes(r, lora_deps);
    // 17. MCP endpoint.
    lora::register_mcp_routes(r, {.lora = lora_deps.lora, .broadcast = lora_deps.broadcast});
    // 18. The request guard; it wraps every HTTP request wherever it sits.
    r.use(make_lan_guard(guard_deps(s)));
    // 19. Pairing.
    pairing::register_pairing_routes(r, pairing_routes_deps(s));
    // 20. Event socket.
    register_ws_route(r, ws_events_deps(s, status));
    // 21. Launcher: its page, the studio shell, then its API.
    launcher::register_launcher_page_route(r);
    register_studio_shell_route(r, studio_shell_routes_deps(s));
    launcher::register_launcher_api_routes(r, launcher_routes_deps(s));
    // 22. Updates.
    updater::register_update_routes(r, update_routes_deps(s));
}

}  // namespace velmora::app
