// The texts people see for what the engine reports: the one-line message of a
// refused prompt, the full report of a node that failed, a run's place in its
// job for log lines, and the Russian plural of a noun. The engine's own texts
// pass through unchanged, only trimmed where said.
#pragma once

#include "comfy/client/comfy_error.hpp"
#include "core/json.hpp"
#include "jobs/job.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace velmora::jobs {

// "<title>: <message>[ (<details>)]" for the first two errors of each of the
// first three nodes, joined with "; "; the error's own text when the engine
// named no usable node error.
std::string format_comfy_error(const comfy::ComfyError& e, const std::map<std::string, std::string>& titles);

// The lines "Workflow: ", "Node: ", "Exception: ", "Message: " and, with a
// traceback, a blank line, "Traceback:" and the traceback joined as sent.
std::string _error_report(const Job& job, const Json& data);

// " (2/4)" for the second run of four; empty for a job of one run.
std::string _nth(const Job& job, const Run& run);

// `one` for 1, 21, 101...; `few` for 2-4, 22-24...; `many` otherwise.
std::string_view _plural(std::uint64_t n, std::string_view one, std::string_view few, std::string_view many);

}  // namespace velmora::jobs
