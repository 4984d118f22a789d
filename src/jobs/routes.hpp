// The workflow routes (list, one workflow, refresh) and the generation and
// job routes (generate, list jobs, cancel one), registered at their places
// in the route table. `deps` is copied; what it refers to must outlive the router.
#pragma once

#include "jobs/generate.hpp"
#include "net/router.hpp"

namespace velmora::jobs {

// GET /api/workflows, GET /api/workflow, POST /api/workflows/refresh.
void register_workflow_routes(net::Router& router, GenerateDeps deps);
// POST /api/generate, GET /api/jobs, POST /api/jobs/{job_id}/cancel.
void register_job_routes(net::Router& router, GenerateDeps deps);

}  // namespace velmora::jobs
