// The activity feed of the server process: recent events, the generation
// history and categorised errors, which the launcher window shows. Any thread
// may call it: one re-entrant lock guards the three lists and the writes of
// their files.
//
// Files in the data folder, written whole through atomic_write_json (one
// line, non-ASCII as it is):
//   launcher_generations.json  the history, newest first; loaded at start
//   launcher_errors.json       this run's errors; removed at start
// Events live in memory only.
#pragma once

#include "core/json.hpp"
#include "core/log.hpp"

#include <array>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace velmora::launcher {

inline constexpr std::size_t _MAX_EVENTS = 200;
inline constexpr std::size_t _MAX_GENERATIONS = 100;
inline constexpr std::size_t _MAX_ERRORS = 150;
// A repeat of the newest error's source and message within this many
// seconds adds nothing.
inline constexpr double ERROR_REPEAT_SECONDS = 10.0;
inline constexpr std::string_view DEFAULT_DEVICE = "ПК";
// Where an error entry comes from; any other source is stored as "system".
inline constexpr std::array<std::string_view, 3> ERROR_SOURCES = {"generation", "system", "ui"};

class TelemetryHub {
public:
    // Loads the generation history (a missing or damaged file gives none)
    // and removes the previous run's error file.
    explicit TelemetryHub(std::filesystem::path data_dir);

    const std::filesystem::path& data_dir() const { return data_dir_; }

    // Adds {"id", "ts", "kind", "message"} at the front and returns it.
    JsonObject record_event(std::string_view kind, std::string_view message);
    JsonArray list_events() const;

    // Adds {"id", "ts", "source", "title", "message", "details", "device"} at
    // the front, saves the list and returns the entry; a source not in
    // ERROR_SOURCES is stored as "system". A repeat of the
    // newest entry's source and message within 10 s returns that entry.
    JsonObject record_error(std::string_view source, std::string_view title, std::string_view message,
                            std::string_view details = "", std::string_view device = DEFAULT_DEVICE);
    JsonArray list_errors() const;
    // Empties the error list; its file then holds "[]".
    void clear_errors();

    // --- the generation history -------------------------------------------
    // Called by the job manager at every publication of a job, with the
    // job's public form and its runs (a list of run records with "values",
    // "steps", "started", "finished", "step_t0", "step_t1", "status",
    // "error", "error_details"). Records the job in the history and each
    // failed run as a "generation" error. Never throws.
    void on_job_update(const Json& job_public, const Json& runs) noexcept;
    // Inserts or replaces the entry of the job `job_public["id"]`; `extra` is
    // the run summary ({"finished", "width", "height", "steps", "duration",
    // "speed"}, each optional; null keeps the earlier value). Throws
    // ValueError for a value that cannot be converted, changing nothing.
    void upsert_job(const Json& job_public, const Json& extra = nullptr);
    JsonArray list_generations() const;

private:
    void _load();
    void _save_generations();
    void _save_errors();

    mutable std::recursive_mutex _lock;
    std::filesystem::path data_dir_;
    std::filesystem::path gen_file_;
    std::filesystem::path err_file_;
    std::deque<JsonObject> events_;
    std::deque<JsonObject> generations_;
    std::deque<JsonObject> errors_;
};

// The log sink that turns records at ERROR or above into "system" errors of
// the feed, except those of "velmora.jobs" and below (failed generations
// come in through on_job_update). Attached to the logger "velmora" at
// start-up and detached as the last step of shutdown. Swallows every failure.
class VelmoraErrorLogHandler : public LogHandler {
public:
    explicit VelmoraErrorLogHandler(std::shared_ptr<TelemetryHub> telemetry)
        : telemetry(std::move(telemetry)) {}
    void emit(const LogRecord& record) override;

    const std::shared_ptr<TelemetryHub> telemetry;
};

}  // namespace velmora::launcher
