// The generation history of the activity feed: one entry per job, newest
// first, kept across restarts; failed runs also become "generation" errors.
#include "launcher/telemetry.hpp"

#include "core/clock.hpp"
#include "core/py.hpp"
#include "launcher/sanitize.hpp"

#include <algorithm>
#include <cstdio>

namespace velmora::launcher {
namespace {

// One null with static storage: helpers that return references hand this out when there is nothing
// to point at, so no caller holds a reference to a temporary.
const Json NONE;

// The reference points into obj, or at NONE when obj is not an object or lacks the key. Lookups
// can therefore be chained on any value without checks, but obj must outlive the result.
const Json& member(const Json& obj, std::string_view key) {
    if (const JsonObject* o = obj.if_object())
        if (const Json* v = o->if_contains(key)) return *v;
    return NONE;
}

// Python str() of a value, texts as they are.
std::string text_of(const Json& v) {
    return v.is_string() ? std::string(v.get_string()) : py_str(v);
}

// The first of the values that is set and not zero (Python's `a or b`).
const Json& first_truthy(const Json& a, const Json& b) {
    // When neither value is truthy the result is still b, possibly null or zero, so callers test
    // it again before use.
    return truthy(a) ? a : b;
}

// `extra[key]` when not null, else the earlier entry's value.
Json kept(const Json& extra, const Json& earlier, std::string_view key) {
    // A null in extra counts as absent. A publication without a finished run thus keeps the
    // duration and speed recorded before, instead of clearing them.
    const Json& v = member(extra, key);
    return v.is_null() ? member(earlier, key) : v;
}

// A whole number of a number above 0 (fraction cut off), else null.
Json positive_int(const Json& v) {
    if (!is_number(v)) return nullptr;
    if (*as_double(v) <= 0) return nullptr;
    return py_int(v);
}

std::string speed_text(double rate) {
    char text[64];
    if (rate >= 1)
        std::snprintf(text, sizeof text, "%.2f шаг/с", rate);
    else
        std::snprintf(text, sizeof text, "%.2f с/шаг", 1 / rate);
    return text;
}

// These statuses make upsert_job write the history to the file even for an entry it already had.
bool final_status(std::string_view status) {
    return status == "done" || status == "error" || status == "cancelled";
}

// The run summary of the last finished run and the first run's values.
JsonObject run_summary(const Json& runs) {
    static const JsonArray empty;
    const JsonArray& list = runs.is_array() ? runs.get_array() : empty;
    const Json& first = list.empty() ? NONE : list.front();
    // Values that are not an object become NONE, and the lookups below then yield null.
    const Json& values = member(first, "values").is_object() ? member(first, "values") : NONE;

    const Json width = first_truthy(member(values, "width"), member(values, "w"));
    const Json height = first_truthy(member(values, "height"), member(values, "h"));
    // The first run's requested count, then the count on the run itself; a measured run replaces
    // either one further down.
    Json steps = truthy(member(values, "steps"))  ? member(values, "steps")
                 : truthy(member(first, "steps")) ? member(first, "steps")
                                                  : NONE;

    Json duration, speed, finished;
    const Json* last = nullptr;
    for (const Json& run : list) {
        if (!truthy(member(run, "finished")) || !truthy(member(run, "started"))) continue;
        // The latest finish wins and a tie keeps the earlier run in the list. Runs whose start or
        // finish is missing or zero were skipped above, so both times can be subtracted below.
        if (!last || py_float(member(run, "finished")) > py_float(member(*last, "finished"))) last = &run;
    }
    if (last) {
        finished = member(*last, "finished");
        const double took = py_float(finished) - py_float(member(*last, "started"));
        // A finish before the start counts as 0. A run from 100.0 to 112.34 gives 12.3.
        duration = py_round(std::max(0.0, took), 1);
        const Json& run_steps = member(*last, "steps");
        const Json& t0 = member(*last, "step_t0");
        const Json& t1 = member(*last, "step_t1");
        // Speed needs at least two steps and a positive time span; this also keeps the division
        // below away from zero.
        if (is_number(run_steps) && *as_double(run_steps) > 1 && truthy(t0) && truthy(t1) &&
            py_float(t1) > py_float(t0)) {
            // The two times enclose one interval fewer than there are steps: 20 steps between 10.0
            // and 19.5 give 19 / 9.5 = 2 steps per second.
            const double rate = (*as_double(run_steps) - 1) / (py_float(t1) - py_float(t0));
            speed = speed_text(rate);
            // The count behind the speed also becomes the one shown, so the two figures agree.
            steps = run_steps;
        }
    }
    // Whatever was not found stays null here, which kept() in upsert_job reads as "use the earlier
    // value".
    JsonObject summary;
    summary["width"] = positive_int(width);
    summary["height"] = positive_int(height);
    summary["steps"] = positive_int(steps);
    summary["duration"] = duration;
    summary["speed"] = speed;
    summary["finished"] = finished;
    return summary;
}

}  // namespace

// The entry is rebuilt whole on each call from the job, the run summary and the earlier entry with
// the same id. An update keeps its place in the list; a job without an id is ignored.
void TelemetryHub::upsert_job(const Json& job_public, const Json& extra_in) {
    const std::string id = truthy(member(job_public, "id")) ? text_of(member(job_public, "id")) : "";
    if (id.empty()) return;
    const Json& extra = extra_in.is_object() ? extra_in : NONE;
    const Json& error = member(job_public, "error");
    const Json error_text = truthy(error) ? Json(sanitize_engine_text(text_of(error))) : Json(nullptr);

    // Held to the end, including the call to _save_generations, so the search, the replacement and
    // the saved list belong together.
    std::lock_guard lock(_lock);
    auto found = std::find_if(generations_.begin(), generations_.end(), [&](const JsonObject& e) {
        const Json* v = e.if_contains("id");
        return v && v->is_string() && v->get_string() == id;
    });
    // For a new job this is an empty object, so every fallback to the earlier entry yields null.
    const Json earlier = found == generations_.end() ? Json(JsonObject()) : Json(*found);

    const Json& created = first_truthy(member(job_public, "created"), member(earlier, "created"));
    const Json& model = first_truthy(member(job_public, "workflow"), member(earlier, "model"));
    const Json& results = member(job_public, "results");
    const Json& total = member(job_public, "total");
    const Json& completed = member(job_public, "completed");
    const Json& status = member(job_public, "status");
    const Json& progress = member(job_public, "progress");

    JsonObject entry;
    entry["id"] = id;
    // A job that never carries a creation time gets the current time once; later publications find
    // it in the earlier entry and keep it.
    entry["created"] = truthy(created) ? py_float(created) : Clock::now();
    entry["finished"] = kept(extra, earlier, "finished");
    entry["model"] = truthy(model) ? text_of(model) : "Генерация";
    entry["width"] = kept(extra, earlier, "width");
    entry["height"] = kept(extra, earlier, "height");
    entry["steps"] = kept(extra, earlier, "steps");
    // Unlike the kept fields, total, completed, status, progress and error follow this publication
    // alone: a missing value returns to its default, and an earlier error disappears.
    entry["total"] = truthy(total) ? py_int(total) : 1;
    entry["completed"] = truthy(completed) ? py_int(completed) : 0;
    entry["status"] = truthy(status) ? text_of(status) : "pending";
    entry["progress"] = truthy(progress) ? py_float(progress) : 0.0;
    entry["duration"] = kept(extra, earlier, "duration");
    entry["speed"] = kept(extra, earlier, "speed");
    // The first result serves as thumbnail; until there are results, the earlier one stays.
    entry["thumb_id"] = results.is_array() && !results.get_array().empty() ? results.get_array().front()
                                                                           : member(earlier, "thumb_id");
    entry["error"] = error_text;

    // Settled before push_front, after which found may no longer be valid.
    const bool inserted = found == generations_.end();
    if (inserted) {
        generations_.push_front(std::move(entry));
        // New entries go in at the front, so the cut drops the oldest.
        if (generations_.size() > _MAX_GENERATIONS) generations_.resize(_MAX_GENERATIONS);
    } else {
        *found = std::move(entry);
    }
    // A job in progress changes memory only; its first and final
    // publications reach the file.
    if (inserted || final_status(text_of(status))) _save_generations();
}

// Copies under the lock, so the caller can use the result while jobs go on changing the history.
JsonArray TelemetryHub::list_generations() const {
    std::lock_guard lock(_lock);
    JsonArray out;
    for (const auto& e : generations_) out.emplace_back(e);
    return out;
}

void TelemetryHub::on_job_update(const Json& job_public, const Json& runs) noexcept {
    try {
        // Done first, so the history entry exists even if recording an error below fails. The lock
        // is released again before record_error is called.
        upsert_job(job_public, run_summary(runs));
        if (!runs.is_array()) return;
        const Json* workflow =
            job_public.is_object() ? job_public.get_object().if_contains("workflow") : nullptr;
        const std::string title = "Ошибка генерации «" + (workflow ? text_of(*workflow) : "Модель") + "»";
        for (const Json& run : runs.get_array()) {
            const Json& error = member(run, "error");
            if (member(run, "status") != Json("error") || !truthy(error)) continue;
            const Json& details = member(run, "error_details");
            // Without separate details the error text fills both places.
            record_error("generation", title, text_of(error),
                         truthy(details) ? text_of(details) : text_of(error), DEFAULT_DEVICE);
        }
    } catch (...) {
        // A failure ends this publication's record; what was done stays.
    }
}

}  // namespace velmora::launcher
