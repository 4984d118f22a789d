/*
 * Derives everything shown about a job from its runs. No total is stored: status() folds the run
 * states into one word by a fixed precedence, and public_() calls it and adds progress, errors,
 * pictures and warnings in walks over the same runs. The result is therefore as current as the
 * runs at the moment of the call, and must be built again after a run changes.
 */
#include "jobs/job.hpp"

#include "core/py.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <set>

namespace velmora::jobs {

namespace {

const Run* active_run(const std::vector<Run>& runs) {
    for (const Run& r : runs)
        if (r.status == "running") return &r;
    return nullptr;
}

Json opt_text(const std::optional<std::string>& s) {
    return s ? Json(*s) : Json(nullptr);
}

// The first run's prompt, cut to PROMPT_SHOWN code points: what names the job
// on its card. None when the runs carry no prompt text.
Json shown_prompt(const std::vector<Run>& runs) {
    if (runs.empty()) return nullptr;
    const Json* prompt = runs.front().values.if_contains("prompt");
    if (!prompt || !prompt->is_string()) return nullptr;
    // Cutting by code points rather than bytes keeps a multi-byte character, such as a Cyrillic
    // letter, from being split.
    return Json(cp_prefix(prompt->get_string(), PROMPT_SHOWN));
}

// Each run's state, seed and pictures, so a card can say what became of
// every run and which seed each picture got. A seed that is no integer (a
// workflow's own odd value) is shown as none.
JsonArray run_summaries(const std::vector<Run>& runs) {
    JsonArray out;
    for (const Run& r : runs) {
        JsonArray results;
        for (const auto& id : r.results) results.emplace_back(id);
        // Both integer kinds count, because a seed above 2^63-1 fits only the unsigned one.
        const Json seed = r.seed.is_int64() || r.seed.is_uint64() ? r.seed : Json(nullptr);
        out.emplace_back(JsonObject{{"status", r.status}, {"seed", seed}, {"results", std::move(results)}});
    }
    return out;
}

}  // namespace

bool run_finished(const std::string& status) {
    return status == "done" || status == "error" || status == "cancelled";
}

// Unfinished states win over finished ones, so a job with one run done and one queued is "queued".
// A job without runs falls through to "done".
std::string Job::status() const {
    std::set<std::string_view> seen;
    for (const Run& r : runs) seen.insert(r.status);
    if (seen.contains("running")) return "running";
    if (seen.contains("queued")) return "queued";
    if (seen.contains("pending")) return "pending";
    // One finished run is enough to make a partly failed job "done". This test precedes the one
    // for "cancelled" because a refused run cancels those after it: error, cancelled, cancelled
    // must read "error".
    if (seen.contains("error") && !seen.contains("done")) return "error";
    if (seen.size() == 1 && seen.contains("cancelled")) return "cancelled";
    return "done";
}

JsonObject Job::public_() const {
    const Run* active = active_run(runs);
    const auto completed = std::count_if(runs.begin(), runs.end(),
                                         [](const Run& r) { return run_finished(r.status); });
    // Failed and cancelled runs count as completed. With four runs, one done and one running at
    // 0.5, this gives (1 + 0.5) / 4 = 0.375. The divisor is at least 1, so a job without runs
    // gives 0.
    const double overall =
        (double(completed) + (active ? active->progress : 0.0)) / double(std::max<std::size_t>(runs.size(), 1));

    const Run* failed = nullptr;
    for (const Run& r : runs)
        if (r.error && !r.error->empty()) {
            failed = &r;
            break;
        }

    JsonArray results;
    JsonArray warnings;
    std::set<std::string> warned;
    for (const Run& r : runs) {
        for (const auto& id : r.results) results.emplace_back(id);
        const Json* list = r.values.if_contains("control_warnings");
        if (!list || !list->is_array()) continue;
        // Runs of one job often repeat a warning, so each text is kept once, at its first
        // appearance.
        for (const Json& w : list->get_array()) {
            std::string text = w.is_string() ? std::string(w.get_string()) : py_str(w);
            if (warned.insert(text).second) warnings.emplace_back(std::move(text));
        }
    }

    JsonObject out;
    out["id"] = id;
    out["workflow_id"] = workflow_id;
    out["workflow"] = workflow_name;
    out["created"] = created;
    out["status"] = status();
    out["total"] = std::int64_t(runs.size());
    out["completed"] = std::int64_t(completed);
    out["progress"] = py_round(overall, 4);
    out["step"] = active ? Json(py_round(active->progress, 4)) : Json(nullptr);
    out["node"] = active ? opt_text(active->node) : Json(nullptr);
    out["error"] = failed ? Json(*failed->error) : Json(nullptr);
    // Without a full report, the one-line error fills this field, so it is null only when no run
    // failed.
    out["error_details"] = failed ? Json(failed->error_details && !failed->error_details->empty()
                                             ? *failed->error_details
                                             : *failed->error)
                                  : Json(nullptr);
    out["results"] = std::move(results);
    out["warnings"] = std::move(warnings);
    out["ephemeral"] = ephemeral;
    out["prompt"] = shown_prompt(runs);
    out["runs"] = run_summaries(runs);
    return out;
}

}  // namespace velmora::jobs
