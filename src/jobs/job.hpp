// The records of generation jobs: a Job is one request of a person (one
// press of Generate, or one fast-mode idea) and holds one Run per engine
// prompt. Plain mutable records; the job manager owns them once submitted
// and changes them only on the event loop.
#pragma once

#include "core/clock.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::jobs {

// Shortest time between two live previews of one job, in seconds.
inline constexpr double PREVIEW_INTERVAL = 0.12;
// Number of jobs the manager keeps in memory before dropping finished ones.
inline constexpr std::size_t KEEP_JOBS = 60;
// Code points of the prompt a job's public form carries.
inline constexpr std::size_t PROMPT_SHOWN = 200;

struct Run {
    int index = 0;         // position in the job, from 0
    Json seed = nullptr;   // as the creator gives it
    Json api_prompt;       // the graph queued on the engine
    JsonObject values;     // applied parameter values; "control_warnings" optional
    std::optional<std::string> prompt_id{};
    // "pending", "queued", "running", "done", "error" or "cancelled".
    std::string status = "pending";
    double progress = 0.0;  // of the current progress series
    std::optional<std::string> node{};           // title of the node at work
    std::optional<std::string> error{};          // one line for people
    std::optional<std::string> error_details{};  // everything the engine said
    std::vector<std::string> results{};          // library item or idea ids
    JsonObject outputs{};                        // node id -> output, from "executed"
    std::optional<double> started{};             // wall-clock seconds
    std::optional<double> finished{};
    std::int64_t steps = 0;  // steps of the current progress series
    std::optional<double> step_t0{};
    std::optional<double> step_t1{};
    std::optional<std::string> mask{};  // PNG bytes stored with the result

    bool operator==(const Run&) const = default;
};

struct Job {
    std::string id;  // 10 lower-case hex digits
    std::string workflow_id;
    std::string workflow_name;
    std::map<std::string, std::string> titles;  // node id -> display title
    std::vector<Run> runs;                      // in index order
    double created = Clock::now();
    bool ephemeral = false;    // a fast-mode idea: kept as an idea, not an item
    double last_preview = 0.0;  // monotonic seconds of the last preview sent

    // Derived from the runs each time: "running", "queued", "pending",
    // "error", "cancelled" or "done" (first rule that applies).
    std::string status() const;
    // The form sent to web clients and the activity feed, keys in a fixed
    // order: the job's 15, then its prompt's beginning and each run's summary.
    JsonObject public_() const;

    bool operator==(const Job&) const = default;
};

// True for "done", "error" and "cancelled".
bool run_finished(const std::string& status);

}  // namespace velmora::jobs
