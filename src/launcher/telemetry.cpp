/*
 * Keeps events, errors and generations as JSON objects in deques with the newest entry first. The
 * record methods clean their texts before taking the lock, then insert at the front and trim the
 * oldest entries under it; errors are also written to disk before the lock is released. A log
 * handler at the end feeds serious log records into the same error path, so they get the same
 * cleaning and repeat check.
 */
#include "launcher/telemetry.hpp"

#include "core/atomic_write.hpp"
#include "core/clock.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "launcher/sanitize.hpp"
#include "net/url_codec.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <system_error>

namespace velmora::launcher {
namespace {

// The first 10 digits of a random UUID's 32-digit form.
std::string entry_id() {
    std::string u = uuid4();
    std::erase(u, '-');
    return u.substr(0, 10);
}

// Returns copies, so the result can be used after the caller has released the lock.
JsonArray first_n(const std::deque<JsonObject>& list, std::size_t n) {
    JsonArray out;
    for (std::size_t i = 0; i < list.size() && i < n; ++i) out.emplace_back(list[i]);
    return out;
}

void save_list(const std::filesystem::path& file, const std::deque<JsonObject>& list, std::size_t n) {
    // A failed write keeps the change in memory; every save writes the whole
    // list, so the next one brings the file up to date.
    try {
        atomic_write_json(file, first_n(list, n));
    } catch (const std::system_error&) {
    }
}

}  // namespace

TelemetryHub::TelemetryHub(std::filesystem::path data_dir)
    : data_dir_(std::move(data_dir)),
      gen_file_(data_dir_ / "launcher_generations.json"),
      err_file_(data_dir_ / "launcher_errors.json") {
    _load();
}

// Runs from the constructor, before another thread can hold the object, and so takes no lock. A
// damaged file leaves an empty history instead of failing the start.
void TelemetryHub::_load() {
    std::error_code ec;
    if (std::filesystem::is_regular_file(gen_file_, ec)) {
        try {
            std::ifstream in(gen_file_, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const Json data = parse(text);
            // Entries that are not objects cannot be matched or updated
            // later; they are left out.
            if (data.is_array())
                for (std::size_t i = 0; i < data.get_array().size() && i < _MAX_GENERATIONS; ++i)
                    if (data.get_array()[i].is_object())
                        generations_.push_back(data.get_array()[i].get_object());
        } catch (const std::exception&) {
            generations_.clear();
        }
    }
    // The error code overload does not throw on a filesystem error, and a missing file is not an
    // error at all.
    std::filesystem::remove(err_file_, ec);
}

void TelemetryHub::_save_generations() {
    save_list(gen_file_, generations_, _MAX_GENERATIONS);
}

void TelemetryHub::_save_errors() {
    save_list(err_file_, errors_, _MAX_ERRORS);
}

JsonObject TelemetryHub::record_event(std::string_view kind, std::string_view message) {
    JsonObject entry;
    entry["id"] = entry_id();
    entry["ts"] = Clock::now();
    entry["kind"] = kind;
    entry["message"] = sanitize_engine_text(message);
    std::lock_guard lock(_lock);
    // The list gets a copy, so the returned entry is the caller's own.
    events_.push_front(entry);
    if (events_.size() > _MAX_EVENTS) events_.pop_back();
    return entry;
}

JsonArray TelemetryHub::list_events() const {
    std::lock_guard lock(_lock);
    return first_n(events_, events_.size());
}

JsonObject TelemetryHub::record_error(std::string_view source, std::string_view title,
                                      std::string_view message, std::string_view details,
                                      std::string_view device) {
    // Normalised before the repeat check, which compares stored forms: two different unknown
    // sources both count as "system".
    const std::string_view kept_source =
        std::ranges::find(ERROR_SOURCES, source) != ERROR_SOURCES.end() ? source : "system";
    std::string clean_title = sanitize_engine_text(title);
    // Cleaning can leave nothing, for example when the text was only a tag. The title then gets a
    // general word, and an empty message takes the title.
    if (clean_title.empty()) clean_title = "Ошибка";
    std::string clean_message = sanitize_engine_text(message);
    if (clean_message.empty()) clean_message = clean_title;
    const std::string clean_details = sanitize_engine_text(details);
    const double now = Clock::now();

    // Held from the repeat check to the save, so two threads reporting the same error cannot both
    // pass the check.
    std::lock_guard lock(_lock);
    if (!errors_.empty()) {
        const JsonObject& newest = errors_.front();
        const Json* ts = newest.if_contains("ts");
        // A missing or non-numeric time counts as 0, which makes the entry look old, so the new
        // error is stored.
        const double then = ts && ts->is_number() ? ts->to_number<double>() : 0.0;
        const Json* src = newest.if_contains("source");
        const Json* msg = newest.if_contains("message");
        // Only the newest entry is compared, so A, B, A within 10 s gives three entries. A repeat
        // does not refresh the stored time: with the same error at 0, 4, 8 and 12 s, those at 4
        // and 8 are dropped and the one at 12 is stored.
        if (src && src->is_string() && src->get_string() == kept_source && msg && msg->is_string() &&
            msg->get_string() == clean_message && now - then < ERROR_REPEAT_SECONDS)
            return newest;
    }
    JsonObject entry;
    entry["id"] = entry_id();
    entry["ts"] = now;
    entry["source"] = kept_source;
    entry["title"] = clean_title;
    entry["message"] = clean_message;
    entry["details"] = clean_details;
    // Shown as given; only made safe to write as JSON.
    entry["device"] = valid_utf8(device) ? std::string(device) : net::utf8_replace_invalid(device);
    errors_.push_front(entry);
    if (errors_.size() > _MAX_ERRORS) errors_.resize(_MAX_ERRORS);
    _save_errors();
    return entry;
}

JsonArray TelemetryHub::list_errors() const {
    std::lock_guard lock(_lock);
    return first_n(errors_, errors_.size());
}

void TelemetryHub::clear_errors() {
    std::lock_guard lock(_lock);
    errors_.clear();
    _save_errors();
}

// The title is not part of the repeat check, so the same message from two loggers within 10 s
// gives one entry, under the first logger's title. Nothing may escape from here, or a failure to
// record would disturb the code that was logging.
void VelmoraErrorLogHandler::emit(const LogRecord& record) {
    try {
        if (record.level < LogLevel::ERROR) return;
        if (starts_with(record.logger, "velmora.jobs")) return;
        // Records carry no exception of their own: the details stay empty.
        telemetry->record_error("system", "Системная ошибка (" + record.logger + ")", record.message, "",
                                DEFAULT_DEVICE);
    } catch (...) {
    }
}

}  // namespace velmora::launcher
