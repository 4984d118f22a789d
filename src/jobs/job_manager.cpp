// Submitting, queueing, cancelling, listing, trimming and publishing jobs,
// and the start-up clean-up of the ideas folder.
#include "jobs/job_manager.hpp"

#include "comfy/client/client.hpp"
#include "core/clock.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "jobs/comfy_errors.hpp"
#include "jobs/events.hpp"
#include "launcher/telemetry.hpp"
#include "library/library.hpp"
#include "net/task.hpp"

#include <boost/asio/this_coro.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <system_error>

namespace velmora::jobs {

namespace {

const Logger log = get_logger("velmora.jobs");

// An absent time or text becomes null, so each record in feed_runs has the same keys.
Json opt(const std::optional<double>& v) {
    return v ? Json(*v) : Json(nullptr);
}
Json opt(const std::optional<std::string>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// The runs as the activity feed reads them.
JsonArray feed_runs(const Job& job) {
    JsonArray out;
    for (const Run& r : job.runs) {
        JsonObject rec;
        rec["values"] = r.values;
        rec["steps"] = r.steps;
        rec["started"] = opt(r.started);
        rec["finished"] = opt(r.finished);
        rec["step_t0"] = opt(r.step_t0);
        rec["step_t1"] = opt(r.step_t1);
        rec["status"] = r.status;
        rec["error"] = opt(r.error);
        rec["error_details"] = opt(r.error_details);
        out.emplace_back(std::move(rec));
    }
    return out;
}

// Oldest first, equal creation times in insertion order.
std::vector<std::shared_ptr<Job>> by_age(const InsertionMap<std::shared_ptr<Job>>& jobs) {
    std::vector<std::shared_ptr<Job>> out;
    for (const auto& [id, job] : jobs) out.push_back(job);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->created < b->created; });
    return out;
}

}  // namespace

// Old ideas are removed before the listener is registered. The listener captures `this`, so the
// manager must stay in place and alive for as long as the client may call it.
JobManager::JobManager(comfy::ComfyClient& comfy_, Broadcast hub_, library::Library& library_)
    : comfy(comfy_), hub(std::move(hub_)), library(library_), ideas_dir(library_.root() / "ideas") {
    _clean_ideas();
    comfy.add_listener([this](const std::optional<std::string>& event, const Json& data) {
        return _on_event(event, data);
    });
}

// Records the job, announces it and returns it without waiting for the engine; _queue_runs sends
// the prompts in a task of its own. A caller therefore gets runs that may all still be pending,
// and refusals show up later in the job's state.
asio::awaitable<std::shared_ptr<Job>> JobManager::submit(std::string workflow_id, std::string workflow_name,
                                                         std::map<std::string, std::string> titles,
                                                         std::vector<Run> runs, bool ephemeral) {
    const std::string uuid = uuid4();
    // Ten hex digits from the UUID, skipping the hyphen at position 8: "1b9d6bcd-bbfd-..." gives
    // "1b9d6bcdbb".
    auto job = std::make_shared<Job>(Job{.id = uuid.substr(0, 8) + uuid.substr(9, 2),
                                         .workflow_id = std::move(workflow_id),
                                         .workflow_name = std::move(workflow_name),
                                         .titles = std::move(titles),
                                         .runs = std::move(runs),
                                         .ephemeral = ephemeral});
    jobs.insert(job->id, job);
    const std::size_t n = job->runs.size();
    log.info("Генерация «" + job->workflow_name + "»: в очереди " + std::to_string(n) + " " +
             std::string(_plural(n, "изображение", "изображения", "изображений")));
    _trim();
    co_await _publish(*job);
    // The task receives the shared pointer, so the job outlives its removal from the table while
    // prompts are still being sent.
    net::Task::spawn(co_await asio::this_coro::executor, _queue_runs(job), "queue-runs");
    co_return job;
}

// Sends the runs to the engine one by one in index order. The first failure ends the job's
// queueing: that run gets the error and the later ones are cancelled. Runs queued before it keep
// their routes and go on.
asio::awaitable<void> JobManager::_queue_runs(std::shared_ptr<Job> job) {
    for (Run& run : job->runs) {
        // cancel() may have marked this run while an earlier one was being sent.
        if (run.status == "cancelled") continue;
        std::string prompt_id;
        std::optional<std::string> failure;  // a text for a refused prompt or an unreachable engine
        bool refused = false;
        try {
            prompt_id = co_await comfy.queue_prompt(run.api_prompt, false, true);
        } catch (const comfy::ComfyError& e) {
            refused = true;
            failure = format_comfy_error(e, job->titles);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // A coroutine cannot co_await inside a catch handler, so the handlers only note the
        // failure and it is dealt with here.
        if (failure) {
            run.status = "error";
            if (refused) {
                run.error = *failure;
                log.error("Генерация «" + job->workflow_name + "»" + _nth(*job, run) + ": ошибка — " + *failure);
            } else {
                run.error = "Движок генерации недоступен: " + *failure;
                log.error("Генерация «" + job->workflow_name + "»: ComfyUI недоступен — " + *failure);
            }
            // This relies on each run's index being its place in the vector. If run 1 of 0 to 3
            // fails, runs 2 and 3 are cancelled.
            for (std::size_t i = std::size_t(run.index) + 1; i < job->runs.size(); ++i)
                job->runs[i].status = "cancelled";
            co_await _publish(*job);
            co_return;
        }
        run.prompt_id = prompt_id;
        // cancel() saw this run as pending, without a prompt id, and so could not tell the engine
        // about it.
        if (run.status == "cancelled") {
            // Cancelled while the engine took it: take it back.
            std::vector<std::string> taken_back{prompt_id};
            co_await _withdraw(std::move(taken_back));
            continue;
        }
        // The order matters. The status is set first, because the replay may already move the run
        // to "running" or beyond and must not be overwritten. The route comes before the replay,
        // which discards events that have none.
        run.status = "queued";
        _by_prompt.insert(prompt_id, Route{job, &run});
        co_await _replay_early(prompt_id);
    }
    co_await _publish(*job);
}

// Takes prompts back whether they still wait or have already started: they are deleted from the
// queue, then each is interrupted. Errors are swallowed one by one, so a failed request does not
// keep the following ones from being sent.
asio::awaitable<void> JobManager::_withdraw(std::vector<std::string> prompt_ids) {
    try {
        co_await comfy.delete_from_queue(prompt_ids);
    } catch (const std::exception&) {
    }
    for (const auto& id : prompt_ids) {
        try {
            co_await comfy.interrupt(id);
        } catch (const std::exception&) {
        }
    }
}

// Cancels the runs that are not finished and leaves finished ones as they are. Returns null for an
// unknown job. The shared pointer is copied out of the table, since the entry may go away during
// the waits.
asio::awaitable<std::shared_ptr<Job>> JobManager::cancel(std::string job_id) {
    const std::shared_ptr<Job>* found = jobs.find(job_id);
    if (!found) co_return nullptr;
    const std::shared_ptr<Job> job = *found;
    std::vector<std::string> queued;
    for (const Run& r : job->runs)
        if (r.status == "queued" && r.prompt_id) queued.push_back(*r.prompt_id);
    if (!queued.empty()) co_await comfy.delete_from_queue(queued);
    // Runs the queueing task entered while the delete request was under way
    // are still in the engine's queue: they are taken back below.
    std::vector<std::string> late;
    for (Run& r : job->runs) {
        if (r.status == "pending") {
            // Nothing is sent to the engine here: _queue_runs sees the mark and skips the run, or
            // takes it back if its prompt was just being accepted.
            r.status = "cancelled";
        } else if (r.status == "queued") {
            if (r.prompt_id && std::find(queued.begin(), queued.end(), *r.prompt_id) == queued.end())
                late.push_back(*r.prompt_id);
            r.status = "cancelled";
        } else if (r.status == "running") {
            if (r.prompt_id) co_await comfy.interrupt(*r.prompt_id);
            // With the state set here, _handle ignores the run's remaining events except for
            // releasing _running.
            r.status = "cancelled";
            r.finished = Clock::now();
        }
    }
    if (!late.empty()) co_await _withdraw(std::move(late));
    co_await _publish(*job);
    co_return job;
}

JsonArray JobManager::list() const {
    auto ordered = by_age(jobs);
    // Newest first. The sort is stable, so jobs created at the same instant keep their insertion
    // order, which simply reversing by_age would turn round.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a->created > b->created; });
    JsonArray out;
    for (const auto& job : ordered) out.emplace_back(job->public_());
    return out;
}

// Looks only at the oldest jobs beyond KEEP_JOBS and drops those that are finished. With 62 jobs,
// the two oldest are candidates; if one of them is still running, 61 remain until a later submit.
void JobManager::_trim() {
    if (jobs.size() <= KEEP_JOBS) return;
    const std::size_t excess = jobs.size() - KEEP_JOBS;
    auto oldest = by_age(jobs);
    oldest.resize(excess);
    for (const auto& job : oldest) {
        if (!run_finished(job->status())) continue;
        jobs.erase(job->id);
        // Each route shares ownership of its job, so the job would stay in memory if its routes
        // were left behind.
        for (const Run& r : job->runs) _by_prompt.erase(r.prompt_id.value_or(""));
    }
}

// An awaitable form of _publish_now; it does no waiting of its own.
asio::awaitable<void> JobManager::_publish(const Job& job) {
    _publish_now(job);
    co_return;
}

void JobManager::_publish_now(const Job& job) {
    JsonObject pub = job.public_();
    // Telemetry is optional and goes first, because the public form is moved into the event
    // afterwards.
    if (telemetry) telemetry->on_job_update(pub, feed_runs(job));
    hub(job_event(std::move(pub)));
}

// Deletes the PNG files in the ideas folder last modified more than `max_age` seconds ago; other
// files and subfolders stay. File system errors are taken as codes rather than exceptions, so they
// do not stop the constructor, which calls this.
void JobManager::_clean_ideas(double max_age) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(ideas_dir, ec)) return;
    const double now = Clock::now();
    fs::directory_iterator it(ideas_dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        std::error_code file_ec;
        if (path.extension() != ".png" || !it->is_regular_file(file_ec)) continue;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;  // vanished meanwhile
        const double modified = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
        // A file exactly `max_age` old is still kept.
        if (now - modified <= max_age) continue;
        // remove() also returns false, without an error, when the file is already gone; that case
        // needs no warning.
        if (!fs::remove(path, file_ec) && file_ec)
            log.warning("Could not delete the old idea file " + path.string() + ": " + file_ec.message());
    }
}

}  // namespace velmora::jobs
