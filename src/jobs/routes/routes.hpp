// The workflow routes (list, one workflow, refresh) and the generation and
// job routes (generate, list jobs, cancel one), registered at their places
// in the route table. The router holds each deps record; what the records
// refer to must outlive the router.
#pragma once

#include "catalog/records.hpp"
#include "net/router.hpp"
#include "net/timing.hpp"
#include "prompt/prompt.hpp"
#include "workflows/apply/apply.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::comfy {
class ComfyClient;
}
namespace velmora::config {
struct Settings;
}
namespace velmora::model_index {
class ModelIndex;
}
namespace velmora::workflows {
class WorkflowRegistry;
}

namespace velmora::jobs {

class JobManager;

struct WorkflowRoutesDeps {
    comfy::ComfyClient& comfy;
    workflows::WorkflowRegistry& workflows;
    // Rescanned by the refresh route while the engine is online.
    model_index::ModelIndex& index;
};

// (true, none) when every awaited download finished; (false, its error or status).
using WaitResult = std::pair<bool, std::optional<std::string>>;

struct JobRoutesDeps {
    comfy::ComfyClient& comfy;
    workflows::WorkflowRegistry& workflows;
    JobManager& jobs;
    // The chosen SD 1.5 embeddings and the data folder, below which the
    // control preview cache lives.
    const config::Settings& settings;
    // The engine's installed embedding names: a whole new list replaces the
    // one in this slot whenever they are read again.
    const std::shared_ptr<const std::vector<std::string>>& embeddings;
    // The download queue's add and wait_keys.
    std::function<void(const std::vector<catalog::File>&, const std::string& group)> add_downloads;
    std::function<boost::asio::awaitable<WaitResult>(std::vector<std::string> keys)> wait_keys;
    // The prompt assistant's services, for the style phrases of style-reference pictures.
    prompt::PromptDeps prompt;
    // Longest wait for the downloads one request needs; a stalled queue then
    // refuses the request instead of holding it for ever.
    net::Duration download_wait = std::chrono::minutes(30);
    // Where random seeds come from; empty: the process's generator.
    apply::RandomBits random_bits = {};
};

// GET /api/workflows, GET /api/workflow, POST /api/workflows/refresh.
void register_workflow_routes(net::Router& router, const WorkflowRoutesDeps& deps);
// POST /api/generate, GET /api/jobs, POST /api/jobs/{job_id}/cancel.
void register_job_routes(net::Router& router, const JobRoutesDeps& deps);

}  // namespace velmora::jobs
