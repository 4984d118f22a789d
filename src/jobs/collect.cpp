// Result collection: when the engine has finished a run, read its history
// entry, download the result pictures and store each one (a library item, or
// for a fast-mode idea a clean PNG in the ideas folder), then settle the run,
// log it and publish the job.
#include "jobs/job_manager.hpp"

#include "comfy/client/client.hpp"
#include "core/clock.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/py.hpp"
#include "image/image_decode.hpp"
#include "image/png_meta.hpp"
#include "jobs/comfy_errors.hpp"
#include "jobs/events.hpp"
#include "library/events.hpp"
#include "library/library.hpp"
#include "net/loop.hpp"
#include "net/task.hpp"
#include "net/timing.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace velmora::jobs {

namespace {

const Logger log = get_logger("velmora.jobs");

// Together up to 25 pauses of 200 ms, about 5 s besides the requests themselves.
constexpr int HISTORY_POLLS = 25;
constexpr auto HISTORY_POLL_PAUSE = std::chrono::milliseconds(200);

struct ImageRef {
    std::optional<std::string> filename;  // required; checked when its turn comes
    std::string subfolder, type;
};

std::string text_of(const Json& v) {
    return v.is_string() ? std::string(v.get_string()) : py_str(v);
}

// snprintf cuts the text to the buffer, so a huge value is shortened, not overrun: fixed(12.34, 1)
// gives "12.3".
std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Null stands for a missing key, so the record still has the key; the PNG's payload leaves nulls
// out.
Json value_or_none(const JsonObject& obj, std::string_view key) {
    const Json* v = obj.if_contains(key);
    return v ? *v : Json(nullptr);
}

// The entry's `status` map: an empty one when missing or empty.
const JsonObject& status_of(const JsonObject& entry) {
    // Static, because the function returns a reference that must outlive the call.
    static const JsonObject empty;
    const JsonObject* s = get_object(entry, "status");
    return s ? *s : empty;
}

// Any value but null counts, false too: an entry that reports `completed: false` for a failed run
// also ends the polling.
bool completed(const JsonObject& entry) {
    const Json* done = status_of(entry).if_contains("completed");
    return done && !done->is_null();
}

// Every image reference of the outputs in order; those of type "output"
// when there are any.
std::vector<ImageRef> result_images(const JsonObject& outputs) {
    std::vector<ImageRef> all, saved;
    for (const auto& [node, output] : outputs) {
        const JsonObject* out = output.if_object();
        const JsonArray* images = out ? get_array(*out, "images") : nullptr;
        if (!images) continue;
        for (const Json& image : *images) {
            const JsonObject* ref = image.if_object();
            // The throw reaches _finalize, which turns it into the run's error.
            if (!ref) throw std::runtime_error("an image reference is not an object");
            const Json* filename = ref->if_contains("filename");
            const Json* type = ref->if_contains("type");
            const Json* subfolder = ref->if_contains("subfolder");
            ImageRef r{filename ? std::optional(text_of(*filename)) : std::nullopt,
                       subfolder ? text_of(*subfolder) : "", type ? text_of(*type) : "output"};
            // A reference without a type is downloaded as "output" but doesn't count as explicitly
            // saved. With a "temp" A and an "output" B the result is B alone; with a "temp" A and
            // an untyped C it is both. The copy must come before the move below.
            if (type && r.type == "output") saved.push_back(r);
            all.push_back(std::move(r));
        }
    }
    return saved.empty() ? all : saved;
}

// Why a run without any result picture failed: none when the engine's
// failure message carries no text.
std::optional<std::string> failure_text(const JsonObject& entry) {
    const JsonObject& status = status_of(entry);
    if (get_str(status, "status_str") != "error") return "The workflow finished without producing an image";
    if (const JsonArray* messages = get_array(status, "messages"))
        for (const Json& m : *messages) {
            const JsonArray* pair = m.if_array();
            // Messages are arrays of a name followed by its data; the first "execution_error"
            // decides, and later ones aren't looked at.
            if (!pair || pair->empty() || (*pair)[0] != Json("execution_error")) continue;
            const JsonObject* data = pair->size() > 1 ? (*pair)[1].if_object() : nullptr;
            const Json* text = data ? data->if_contains("exception_message") : nullptr;
            return text && !text->is_null() ? std::optional(text_of(*text)) : std::nullopt;
        }
    return "Execution failed";
}

// Between the first and last step time lie steps - 1 intervals: 21 steps over 10 s are 20 / 10 =
// "2.00 it/s", over 40 s the rate is 0.5 and is shown inverted as "2.00 s/it". The checks keep the
// rate above zero, so neither division can fail; a time of 0 counts as not set.
std::string speed_text(const Run& run) {
    if (run.steps <= 1 || !run.step_t0 || !run.step_t1 || *run.step_t0 == 0 || *run.step_t1 == 0 ||
        *run.step_t1 <= *run.step_t0)
        return "";
    const double rate = double(run.steps - 1) / (*run.step_t1 - *run.step_t0);
    return ", " + std::to_string(run.steps) + " шагов, " +
           (rate >= 1 ? fixed(rate, 2) + " it/s" : fixed(1 / rate, 2) + " s/it");
}

// Does the work of _finalize, which handles whatever it throws. The job is held by shared pointer
// and the prompt id by value, so both last across the awaits; `run` is a reference and must stay
// valid until the end. Pictures are handled in order, so when one fails, the results stored before
// it remain in run.results.
asio::awaitable<void> collect(JobManager& m, std::shared_ptr<Job> job, Run& run, std::string prompt_id) {
    JsonObject entry;
    for (int poll = 0; poll < HISTORY_POLLS; ++poll) {
        entry = co_await m.comfy.history(prompt_id);
        // If the entry never completes, the last one read is used as it is.
        if (completed(entry)) break;
        co_await net::sleep_for(HISTORY_POLL_PAUSE);
    }
    const JsonObject* history_outputs = get_object(entry, "outputs");
    const std::vector<ImageRef> images =
        result_images(history_outputs && !history_outputs->empty() ? *history_outputs : run.outputs);
    // The loop below then has nothing to do, and the status set here survives to the log line at
    // the end.
    if (images.empty()) {
        run.error = failure_text(entry);
        run.status = "error";
    }
    for (const ImageRef& ref : images) {
        if (!ref.filename) throw std::runtime_error("an image reference has no filename");
        std::string bytes = co_await m.comfy.view(*ref.filename, ref.subfolder, ref.type);
        if (job->ephemeral) {
            const std::string uuid = uuid4();
            // Skips the dash at position 8: "123e4567-e89b-..." gives the twelve characters
            // "123e4567e89b".
            const std::string idea_id = uuid.substr(0, 8) + uuid.substr(9, 4);
            JsonObject meta;
            meta["job_id"] = job->id;
            meta["workflow_id"] = job->workflow_id;
            meta["workflow"] = job->workflow_name;
            // Values are copied flat, so one named like a key above replaces it. The seed is set
            // afterwards so that its key exists, as null, even when the run has none.
            for (const auto& [key, value] : run.values) meta[key] = value;
            meta["seed"] = value_or_none(run.values, "seed");
            JsonObject png_meta;
            png_meta["workflow_id"] = job->workflow_id;
            png_meta["workflow"] = job->workflow_name;
            png_meta["prompt"] = value_or_none(run.values, "prompt");
            png_meta["seed"] = value_or_none(run.values, "seed");
            png_meta["params"] = run.values;
            const std::filesystem::path dest = m.ideas_dir / (idea_id + ".png");
            // Runs on a worker and captures locals by reference, which holds because the coroutine
            // awaits it before they go away. Decoding and saving anew drops the metadata the
            // engine put in the file, leaving the system's own.
            const auto _write_clean_idea = [&bytes, &dest, &png_meta, &m] {
                std::filesystem::create_directories(m.ideas_dir);
                const image::Image image = image::Image::decode(std::move(bytes));
                image::save_velmora_png(image, dest, png_meta);
            };
            co_await net::run_blocking(_write_clean_idea);
            // Comes after the write: if saving fails, no metadata is kept and no idea is announced
            // for a file that isn't there.
            m.idea_meta.insert(idea_id, std::move(meta));
            while (m.idea_meta.size() > IDEA_META_LIMIT) m.idea_meta.pop_front();
            run.results.push_back(idea_id);
            m.hub(idea_event(job->id, idea_id));
        } else {
            JsonObject meta;
            meta["workflow_id"] = job->workflow_id;
            meta["workflow"] = job->workflow_name;
            meta["prompt"] = value_or_none(run.values, "prompt");
            meta["seed"] = value_or_none(run.values, "seed");
            meta["params"] = run.values;
            meta["api_prompt"] = run.api_prompt;
            meta["job_id"] = job->id;
            const std::string mask = run.mask.value_or("");
            JsonObject item = co_await net::run_blocking(
                [&] { return m.library.add(std::move(bytes), "generation", meta, mask); });
            // The id must be read before the item is moved into the event.
            run.results.push_back(get_str(item, "id"));
            m.hub(library::item_event(std::move(item)));
        }
    }
    // Set after the last picture is stored, so "done" means that all of them were collected.
    if (run.status != "error") run.status = "done";
    run.progress = 1.0;
    run.finished = Clock::now();
    const std::string name = "Генерация «" + job->workflow_name + "»" + _nth(*job, run);
    if (run.status == "done") {
        // A run without a start time gets a duration of 0.
        const double duration = *run.finished - run.started.value_or(*run.finished);
        log.info(name + ": готово за " + fixed(duration, 1) + " с" + speed_text(run));
    } else {
        log.error(name + ": ошибка — " + run.error.value_or("None"));
    }
}

}  // namespace

// Settles a run once. Finished runs and those without a prompt id are passed over, and _finalizing
// turns away a second call for the same prompt while the first is suspended in an await. The check
// and the insert have no await between them, so another coroutine on the same thread can't slip
// in.
asio::awaitable<void> JobManager::_finalize(std::shared_ptr<Job> job, Run& run) {
    if (run_finished(run.status) || !run.prompt_id || run.prompt_id->empty() || _finalizing.contains(*run.prompt_id))
        co_return;
    const std::string prompt_id = *run.prompt_id;
    _finalizing.insert(prompt_id);
    std::exception_ptr cancelled;
    try {
        co_await collect(*this, job, run, prompt_id);
    } catch (const std::exception& e) {
        if (net::is_cancellation(std::current_exception())) {
            // Cancellation isn't a failure of the run, so status and error stay as they are; the
            // exception is kept until the cleanup below is done, then thrown on.
            cancelled = std::current_exception();
        } else {
            log.error(std::string("Failed to collect results\n") + e.what());
            run.status = "error";
            run.error = std::string("Could not collect results: ") + e.what();
        }
    }
    _finalizing.erase(prompt_id);
    // Cleared only if it still names this prompt, so a run started meanwhile keeps its place.
    if (_running == prompt_id) _running.reset();
    _publish_now(*job);
    if (cancelled) std::rethrow_exception(cancelled);
}

}  // namespace velmora::jobs
