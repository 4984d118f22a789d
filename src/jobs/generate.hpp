// POST /api/generate: one press of Generate becomes one job of 1 to
// MAX_BATCH runs. The request is taken apart and its pictures uploaded
// (generate_inputs.cpp), then each run's graph is built and rewritten and the
// job submitted (generate_runs.cpp).
#pragma once

#include "catalog/records.hpp"
#include "jobs/rewrites.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "net/timing.hpp"
#include "prompt/prompt.hpp"
#include "workflows/apply/apply.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::comfy {
class ComfyClient;
}
namespace velmora::workflows {
class WorkflowRegistry;
}

namespace velmora::jobs {

class JobManager;

// The most runs one request makes.
inline constexpr int MAX_BATCH = 16;
// Largest generate form (pictures, masks and control pictures together).
inline constexpr std::size_t MAX_GENERATE_BODY = std::size_t(256) << 20;

// (true, none) when every awaited download finished; (false, its error or status).
using WaitResult = std::pair<bool, std::optional<std::string>>;

struct GenerateDeps {
    comfy::ComfyClient& comfy;
    workflows::WorkflowRegistry& workflows;
    JobManager& jobs;
    // The download queue's add and wait_keys.
    std::function<void(const std::vector<catalog::File>&, const std::string& group)> add_downloads;
    std::function<asio::awaitable<WaitResult>(std::vector<std::string> keys)> wait_keys;
    // The chosen SD 1.5 embeddings and the engine's installed ones, read per request.
    std::function<EmbeddingChoice()> embeddings;
    // The data folder (the control preview cache lives below it).
    std::function<std::filesystem::path()> data_dir;
    // The prompt assistant's services, for the style phrases of style-reference pictures.
    std::function<prompt::PromptDeps()> prompt;
    // Longest wait for the downloads one request needs; a stalled queue then
    // refuses the request instead of holding it for ever.
    net::Duration download_wait = std::chrono::minutes(30);
    // Where random seeds come from; empty: the process's generator.
    apply::RandomBits random_bits = {};
};

asio::awaitable<net::Response> generate(net::Request& req, const GenerateDeps& deps);

}  // namespace velmora::jobs
