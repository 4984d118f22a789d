// The record of the server's long-lived services. The server mode owns the
// one instance; start-up fills every field before the route table is built
// on references to the services and the server listens. Every service is
// held by a shared pointer to a forward-declared class, so this header pulls
// in none of the subsystems (the listening address is a plain record).
#pragma once

#include "config/listen_address.hpp"

#include <memory>
#include <string>
#include <vector>

namespace velmora {
namespace config {
struct Settings;
}
namespace comfy {
class ComfyClient;
}
namespace comfy_manager {
class ComfyManager;
}
namespace app {
class EventHub;
}
namespace library {
class Library;
}
namespace jobs {
class JobManager;
}
namespace workflows {
class WorkflowRegistry;
class ModelIndexView;
}  // namespace workflows
namespace fast {
class FastAI;
}
namespace pairing {
class Pairing;
}
namespace shared {
class Shared;
}
namespace model_index {
class ModelIndex;
}
namespace downloads {
class Downloads;
}
namespace projects {
class Projects;
}
namespace lora {
class LoraDataset;
}
namespace launcher {
class TelemetryHub;
}
namespace updater {
class UpdaterSlot;
}
namespace net {
class AsyncEvent;
class HttpClient;
}  // namespace net
}  // namespace velmora

namespace velmora::app {

// No lock: fields are assigned on the event loop during start-up, before any
// request. Afterwards only `embeddings` (a whole new list, never changed in
// place) and `_update_wake` (dropped by shutdown) are reassigned, and the
// manager in `updater` is made there when start-up did not, on the loop.
struct State {
    std::shared_ptr<config::Settings> settings;
    std::shared_ptr<comfy::ComfyClient> comfy;
    std::shared_ptr<comfy_manager::ComfyManager> comfy_mgr;
    std::shared_ptr<EventHub> hub;
    std::shared_ptr<library::Library> library;
    std::shared_ptr<jobs::JobManager> jobs;
    std::shared_ptr<workflows::WorkflowRegistry> workflows;
    std::shared_ptr<fast::FastAI> fast;
    std::shared_ptr<pairing::Pairing> pairing;
    std::shared_ptr<shared::Shared> shared;
    std::shared_ptr<model_index::ModelIndex> index;
    std::shared_ptr<const workflows::ModelIndexView> index_view;  // the index as the registry reads it
    std::shared_ptr<const std::vector<std::string>> embeddings;
    std::shared_ptr<downloads::Downloads> downloads;
    std::shared_ptr<projects::Projects> projects;
    std::shared_ptr<lora::LoraDataset> lora;
    std::shared_ptr<launcher::TelemetryHub> telemetry;
    std::shared_ptr<updater::UpdaterSlot> updater;
    std::shared_ptr<net::AsyncEvent> _update_wake;
    double started_at = 0.0;
    // Where the server listens, set before start-up and completed with the
    // bound port once it listens, before any request.
    config::ListenAddress listen;
    // The process's one HTTP client (the engine client and every route that
    // fetches share it); released by shutdown, before the loop it posts to.
    std::shared_ptr<net::HttpClient> http;
};

}  // namespace velmora::app
