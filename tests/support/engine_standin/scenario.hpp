// Internal: a scenario file for the stand-in executable, a JSON object whose
// members change the default script:
//   "steps", "step_delay" and "prompt_answer_delay" (seconds),
//   "answer_delays" {"POST /queue": seconds, ...},
//   "finish_before_answer", "all_cached",
//   "previews" ("as_asked", "off", "plain", "with_metadata"),
//   "failure" {"node", "exception_message", "exception_type"},
//   "system" (members merged), "devices", "models" (the catalogue's model
//   choices follow), "folder_paths", "embeddings",
//   "catalogue" (node classes added or replaced; null removes one), "velmora_nodes" (the
//   system's own engine nodes listed too), "gguf_nodes" (the GGUF node pack's
//   loaders listed too), "texts" (the text outputs'
//   texts, one per run: a text or {"partials": [...], "text": ...}),
//   "userdata" {"workflows/a.json": <JSON written as the file>},
//   "answers" [{"method", "path", "status", "body"}, ...] (set_answer; a
//   body that is not a text is sent as its JSON).
#pragma once

#include "support/engine_standin/engine_standin.hpp"

#include <filesystem>
#include <stdexcept>

namespace velmora::standin {

class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws ScenarioError for an unknown member or a value of the wrong type.
Script load_scenario(const Json& scenario);
Script load_scenario_file(const std::filesystem::path& path);

}  // namespace velmora::standin
