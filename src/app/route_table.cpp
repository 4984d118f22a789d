#include "app/route_table.hpp"

#include "app/comfy_error_handler.hpp"
#include "app/placeholder_routes.hpp"

namespace velmora::app {

void build_route_table(net::Router& r, State& /*s*/) {
    // 1. Status and settings; the engine-error handler comes after the first.
    placeholder_comfy_managed_route(r);
    r.on_exception<comfy::ComfyError>(_comfy_error);
    placeholder_status_settings_routes(r);
    // 2. Workflows.
    placeholder_workflow_routes(r);
    // 3. Catalog and downloads.
    placeholder_catalog_routes(r);
    // 4. Model index and models.
    placeholder_model_index_routes(r);
    // 5. Embeddings.
    placeholder_embedding_routes(r);
    // 6. Control.
    placeholder_control_routes(r);
    // 7. Projects: the trash routes come before the {pid} routes.
    placeholder_project_routes(r);
    // 8. Models of one engine folder, after the literal /api/models/ routes.
    placeholder_model_folder_route(r);
    // 9. Generation and jobs.
    placeholder_job_routes(r);
    // 10. Fast mode.
    placeholder_fast_routes(r);
    // 11. 3D body models.
    placeholder_models3d_routes(r);
    // 12. Library.
    placeholder_library_routes(r);
    // 13. Shared documents.
    placeholder_shared_routes(r);
    // 14. LoRA dataset.
    placeholder_lora_routes(r);
    // 15. Prompt assistant.
    placeholder_prompt_routes(r);
    // 16. LoRA dataset, continued (with the agent routes).
    placeholder_lora_more_routes(r);
    // 17. MCP endpoint.
    placeholder_mcp_routes(r);
    // 18. The request guard; it wraps every HTTP request wherever it sits.
    placeholder_request_guard(r);
    // 19. Pairing.
    placeholder_pairing_routes(r);
    // 20. Event socket.
    placeholder_event_socket_route(r);
    // 21. Launcher: its page, the studio shell, then its API.
    placeholder_launcher_page_route(r);
    placeholder_studio_shell_route(r);
    placeholder_launcher_routes(r);
    // 22. Updates.
    placeholder_update_routes(r);
}

}  // namespace velmora::app
