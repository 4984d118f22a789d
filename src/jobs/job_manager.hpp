// The server's one owner of generation jobs. It gives each job its id, keeps
// the jobs in memory, queues their runs on the engine one after another,
// follows each run through the engine's live events, settles runs again when
// the engine connection comes back, collects the result pictures into the
// image library (or, for fast-mode ideas, into the ideas folder), and
// publishes every change of a job as a "job" event and to the activity feed.
//
// Loop-only and lock-free: every member runs on the event loop. Each
// submitted job gets a queueing task of its own; engine events are handled
// one at a time in the engine's order (the engine client waits for each
// listener), so whatever an event's handling awaits holds up later events.
#pragma once

#include "core/json.hpp"
#include "jobs/insertion_map.hpp"
#include "jobs/job.hpp"
#include "net/asio.hpp"

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmora::comfy {
class ComfyClient;
}
namespace velmora::library {
class Library;
}
namespace velmora::launcher {
class TelemetryHub;
}

namespace velmora::jobs {

// The event channel's broadcast: queues the event for every connected web
// client and returns without waiting for any delivery.
using Broadcast = std::function<void(Json)>;

// Idea metadata kept for fast mode's keep route; the newest entries stay,
// the oldest go first beyond this many.
inline constexpr std::size_t IDEA_META_LIMIT = 2000;
// Engine events of prompts not (yet) routed are held for this many prompts,
// the oldest dropped first, and replayed once the queue answer routes them.
inline constexpr std::size_t EARLY_PROMPTS = 32;
// ...and at most this many events per prompt.
inline constexpr std::size_t EARLY_EVENTS_PER_PROMPT = 256;

// Where the events of one engine prompt go.
struct Route {
    std::shared_ptr<Job> job;
    Run* run = nullptr;  // one of job->runs (never resized once submitted)
};

class JobManager {
public:
    // Removes day-old idea files, then registers the engine event handler
    // with the client (once; it is never removed, so the client must have
    // stopped before the manager goes). `library` must outlive the manager.
    JobManager(comfy::ComfyClient& comfy, Broadcast hub, library::Library& library);
    JobManager(const JobManager&) = delete;
    JobManager& operator=(const JobManager&) = delete;

    // Stores and publishes the new job (its runs all "pending"), then starts
    // its queueing task without waiting for it. `runs` carry index = their
    // position and status "pending".
    asio::awaitable<std::shared_ptr<Job>> submit(std::string workflow_id, std::string workflow_name,
                                                 std::map<std::string, std::string> titles,
                                                 std::vector<Run> runs, bool ephemeral = false);
    // Deletes the job's queued prompts from the engine, interrupts its
    // running ones, marks every unfinished run "cancelled" and publishes the
    // job. None for an unknown id. Errors of the delete and interrupt
    // requests reach the caller.
    asio::awaitable<std::shared_ptr<Job>> cancel(std::string job_id);
    // The public forms of every kept job, newest first.
    JsonArray list() const;

    // Where the picture of idea `idea_id` is written; it may be gone, since
    // day-old ideas are removed.
    std::filesystem::path idea_path(const std::string& idea_id) const;
    // What the idea's run recorded (job, workflow, values and seed); an
    // empty object once the idea is forgotten.
    JsonObject idea_record(const std::string& idea_id) const;

    // --- internals, reached by the manager's own tasks and by tests -------
    asio::awaitable<void> _queue_runs(std::shared_ptr<Job> job);
    void _trim();
    asio::awaitable<void> _publish(const Job& job);
    void _clean_ideas(double max_age = 86400);
    asio::awaitable<void> _on_event(std::optional<std::string> event, Json data);
    asio::awaitable<void> _recover();
    asio::awaitable<void> _finalize(std::shared_ptr<Job> job, Run& run);

    comfy::ComfyClient& comfy;
    Broadcast hub;
    library::Library& library;
    InsertionMap<std::shared_ptr<Job>> jobs;
    InsertionMap<Route> _by_prompt;
    std::optional<std::string> _running;
    std::set<std::string> _finalizing;
    std::filesystem::path ideas_dir;
    // Idea id -> metadata; at most IDEA_META_LIMIT, newest kept.
    InsertionMap<JsonObject> idea_meta;
    std::shared_ptr<launcher::TelemetryHub> telemetry;

private:
    using Event = std::pair<std::string, Json>;

    // The publication itself; it never suspends.
    void _publish_now(const Job& job);

    // Moves one routed run along for one engine event.
    asio::awaitable<void> _handle(const std::string& prompt_id, Route route, const std::string& event,
                                  const Json& data);
    asio::awaitable<void> _preview(Job& job, const Json& data);
    // Holds an event of a prompt nobody routes yet.
    void _hold_early(const std::string& prompt_id, const std::string& event, const Json& data);
    // Replays, in order, the held events of a prompt just routed.
    asio::awaitable<void> _replay_early(const std::string& prompt_id);
    // Deletes and interrupts prompts the engine holds for cancelled runs,
    // ignoring failures.
    asio::awaitable<void> _withdraw(std::vector<std::string> prompt_ids);

    std::deque<std::pair<std::string, std::deque<Event>>> _early;
    std::set<std::string> _replaying;
};

}  // namespace velmora::jobs
