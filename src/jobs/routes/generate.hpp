// POST /api/generate: one press of Generate becomes one job of 1 to
// MAX_BATCH runs. The request is taken apart and its pictures uploaded
// (generate_inputs.cpp), then each run's graph is built and rewritten and the
// job submitted (generate_runs.cpp).
#pragma once

#include "jobs/rewrites.hpp"
#include "jobs/routes/routes.hpp"
#include "net/request.hpp"
#include "net/response.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>

namespace velmora::jobs {

// The most runs one request makes.
inline constexpr int MAX_BATCH = 16;
// Largest generate form (pictures, masks and control pictures together).
inline constexpr std::size_t MAX_GENERATE_BODY = std::size_t(256) << 20;

asio::awaitable<net::Response> generate(net::Request& req, const JobRoutesDeps& deps);

}  // namespace velmora::jobs
