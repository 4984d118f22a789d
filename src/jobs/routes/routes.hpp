// The workflow routes (list, one workflow, refresh) and the generation and
// job routes (generate, list jobs, cancel one), registered at their places
// in the route table. The router holds each deps record; what the records
// refer to must outlive the router.
#pragma once

#include "jobs/generate.hpp"
#include "net/router.hpp"

namespace velmora::model_index {
class ModelIndex;
}

namespace velmora::jobs {

struct WorkflowRoutesDeps {
    comfy::ComfyClient& comfy;
    workflows::WorkflowRegistry& workflows;
    // Rescanned by the refresh route while the engine is online.
    model_index::ModelIndex& index;
};

struct JobRoutesDeps {
    JobManager& jobs;
    // What a generate request reaches.
    const GenerateDeps& generate;
};

// GET /api/workflows, GET /api/workflow, POST /api/workflows/refresh.
void register_workflow_routes(net::Router& router, const WorkflowRoutesDeps& deps);
// POST /api/generate, GET /api/jobs, POST /api/jobs/{job_id}/cancel.
void register_job_routes(net::Router& router, const JobRoutesDeps& deps);

}  // namespace velmora::jobs
