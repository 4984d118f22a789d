// The process-exit hook of the engine managers: std::atexit runs each
// registered manager's _atexit_stop once when the server process exits.
#pragma once

namespace velmora::comfy_manager {

class ComfyManager;

void register_exit_hook(ComfyManager* manager);
void unregister_exit_hook(ComfyManager* manager);

}  // namespace velmora::comfy_manager
