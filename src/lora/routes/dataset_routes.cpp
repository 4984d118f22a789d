// The dataset's own routes: its record, its settings and captions, its
// pictures in and out, and the families a LoRA can be trained for.
#include "lora/routes/routes_internal.hpp"

#include "catalog/families.hpp"
#include "core/read_file.hpp"
#include "core/text.hpp"
#include "library/library.hpp"
#include "lora/events.hpp"
#include "lora/routes/refusals.hpp"
#include "lora/routes/tasks.hpp"
#include "net/loop.hpp"
#include "net/refusals.hpp"
#include "net/task.hpp"
#include "net/validate.hpp"

#include <filesystem>

namespace velmora::lora {

namespace detail {

namespace {

// A LoRA is trained at this resolution for every family but SD 1.5.
constexpr int TRAINING_RESOLUTION = 1024;
constexpr int SD15_RESOLUTION = 512;

// Passed to update_settings as the families known to the catalog.
std::vector<std::string> family_ids() {
    std::vector<std::string> ids;
    for (const auto& [id, name] : catalog::FAMILY_NAMES()) ids.push_back(id);
    return ids;
}

// Pictures decoded and encoded at once: each is one worker's job, and
// libvips spreads its own work too.
constexpr std::size_t PREPARE_AT_ONCE = 4;

// Prepares every picture, in order, or none: a failure removes the files
// already written and is rethrown (a LoraError as its refusal).
boost::asio::awaitable<std::vector<PreparedImage>> prepare_all(
    const LoraDataset& store, const std::vector<std::function<PreparedImage()>>& steps) {
    // One slot per step: workers may finish in any order, yet slot i stays with step i, and that
    // keeps the result in the order given.
    std::vector<std::optional<PreparedImage>> slots(steps.size());
    std::size_t next = 0;
    std::exception_ptr failure;
    // Loop-only: `next` and `failure` need no lock.
    const auto worker = [&]() -> boost::asio::awaitable<void> {
        // No await stands between this test and next++, so two workers on the loop cannot take the
        // same index. After a failure each worker ends the picture it has in hand and takes no new
        // one.
        while (next < steps.size() && !failure) {
            const std::size_t i = next++;
            try {
                slots[i] = co_await net::run_blocking(store_call(steps[i]));
            } catch (...) {
                // Only the first failure is kept. It is stored rather than handled here because a
                // catch block may not contain co_await, and the clean-up below needs one.
                if (!failure) failure = std::current_exception();
            }
        }
    };
    const auto ex = co_await boost::asio::this_coro::executor;
    std::vector<net::Task> workers;
    // Three steps start three workers; ten start four, and the fifth picture goes to whichever
    // worker is free first.
    for (std::size_t w = 0; w < std::min(PREPARE_AT_ONCE, steps.size()); ++w)
        workers.push_back(net::Task::spawn(ex, worker(), "lora prepare"));
    // The workers hold references to this frame's locals, so all have to end before the slots are
    // read or the function is left.
    for (const auto& t : workers) co_await t.join();
    std::vector<PreparedImage> done;
    // A slot is empty only after a failure. What is gathered then is exactly the set of prepared
    // pictures to discard.
    for (auto& slot : slots)
        if (slot) done.push_back(std::move(*slot));
    if (failure) {
        // Removed before the rethrow, so the caller sees the error with no files of this batch
        // left behind.
        co_await net::run_blocking([&] { store.discard(done); });
        std::rethrow_exception(failure);
    }
    co_return done;
}

}  // namespace

// The one place where the store's error kinds become HTTP refusals. The switch has no default, so
// a compiler can warn when a new kind has no case.
net::HttpError refusal_of(const LoraError& e) {
    using K = LoraError::Kind;
    switch (e.kind) {
        case K::too_many_images:
            return net::HttpError(TOO_MANY_IMAGES, {std::to_string(MAX_IMAGES), e.subject});
        case K::image_too_large:
            // The shift turns bytes into whole MiB: 20971520 becomes 20.
            return net::HttpError(FILE_TOO_LARGE, {e.subject, std::to_string(MAX_IMAGE_BYTES >> 20)});
        case K::not_an_image:
            return net::HttpError(UNREADABLE_PICTURE, {e.subject, e.reason});
        case K::caption_too_long:
            return net::HttpError(CAPTION_TOO_LONG, {e.subject, std::to_string(MAX_CAPTION_CHARS)});
        case K::unknown_image:
            return net::HttpError(IMAGE_NOT_IN_SET, {e.subject});
        case K::unknown_family:
            return net::HttpError(UNKNOWN_MODEL_FAMILY, {e.subject});
        case K::bad_setting:
            return net::HttpError(BAD_SETTING, {e.subject, e.reason});
    }
    throw std::logic_error("a LoRA error of no known kind: " + std::string(e.what()));
}

// Reads the store, so lora runs it on a blocking worker.
JsonObject dataset_record(const LoraRoutesDeps& deps) {
    JsonObject out = deps.lora.data();
    out["limits"] = JsonObject{
        {"images", MAX_IMAGES}, {"image_bytes", MAX_IMAGE_BYTES}, {"caption_chars", MAX_CAPTION_CHARS}};
    out["damaged"] = deps.lora.damaged();
    return out;
}

RouteResult lora(net::Request&, const LoraRoutesDeps& deps) {
    JsonObject record = co_await net::run_blocking([&] { return dataset_record(deps); });
    // Added after the blocking job, so the task list is read on the loop and not on a worker
    // thread.
    record["tasks"] = deps.tasks->records();
    co_return net::Response::json(record);
}

RouteResult lora_patch(net::Request& req, const LoraRoutesDeps& deps) {
    net::Validator v(req);
    const JsonObject body = v.json_object();
    std::map<std::string, std::string> captions;
    if (const Json* given = body.if_contains("captions")) {
        if (!given->is_object()) {
            // fail only notes the problem and the code goes on; v.check() below ends the request,
            // so several bad captions are told in one answer.
            v.fail(JsonArray{"body", "captions"}, "Input should be a valid dictionary", "dict_type");
        } else {
            for (const auto& [id, text] : given->get_object()) {
                if (!text.is_string()) {
                    v.fail(JsonArray{"body", "captions", id}, "Input should be a valid string",
                           "string_type");
                    continue;
                }
                // A caption of spaces alone becomes an empty one, and the length limit below
                // applies to the trimmed text.
                captions[std::string(id)] = py_strip(text.get_string());
            }
        }
    }
    const auto undo = ids_of(v, body, "undo_clean");
    v.check();
    // Whatever is left without these two keys is taken as settings. A body with captions alone
    // leaves nothing, so the settings are neither written nor broadcast.
    JsonObject changes = body;
    erase_key(changes, "captions");
    erase_key(changes, "undo_clean");
    const bool settings_changed = !changes.empty();
    JsonObject out;
    JsonArray changed;
    // Checks and writes share one blocking job, and a refusal thrown inside it skips both the rest
    // of the job and the broadcasts.
    co_await net::run_blocking(store_call([&] {
        // Captions are checked before the settings change, so a refusal of
        // either changes nothing.
        for (const auto& [id, text] : captions) {
            if (!deps.lora.image(id)) throw LoraError(LoraError::Kind::unknown_image, id);
            // Counted in code points, not bytes: a Cyrillic letter takes two bytes in UTF-8 but
            // counts as one.
            if (cp_len(text) > MAX_CAPTION_CHARS) throw LoraError(LoraError::Kind::caption_too_long, id);
        }
        if (undo)
            for (const auto& id : *undo)
                if (!deps.lora.image(id)) throw LoraError(LoraError::Kind::unknown_image, id);
        // Comes before the captions and the undo because it can still refuse a value; by then the
        // ids and lengths have passed.
        out["settings"] =
            settings_changed ? deps.lora.update_settings(changes, family_ids()) : deps.lora.settings();
        if (!captions.empty()) changed = deps.lora.set_captions(captions);
        // A picture with no clean-up to undo gives no record and is skipped. The undo records
        // follow those of the captions, so an id named in both can appear twice.
        if (undo)
            for (const auto& id : *undo)
                if (auto rec = deps.lora.undo_clean(id)) changed.push_back(std::move(*rec));
    }));
    if (settings_changed) deps.broadcast(settings_event(out["settings"].as_object()));
    // Has to come before the next line, which moves the records away.
    if (!changed.empty()) deps.broadcast(images_event(changed));
    out["images"] = std::move(changed);
    co_return net::Response::json(out);
}

RouteResult lora_images_add(net::Request& req, const LoraRoutesDeps& deps) {
    std::vector<std::function<PreparedImage()>> steps;
    std::vector<std::string> ids;
    // Files in "files" parts, library ids in "library_ids" text parts, each
    // repeated as often as needed; the body was spooled to disk.
    const net::Form form = co_await req.form();
    for (const auto& part : form.parts()) {
        if (!part.is_file()) {
            // An id as given: trimmed, empty ones and those past the limit left out.
            if (const std::string id = py_strip(part.text());
                part.name == "library_ids" && ids.size() <= MAX_IMAGES && !id.empty())
                ids.push_back(id);
            continue;
        }
        // Tested on the part's size, before its bytes are read.
        if (part.size > MAX_IMAGE_BYTES)
            throw refusal_of(LoraError(LoraError::Kind::image_too_large, *part.filename));
        // The bytes are read when the step runs, not here, so no more than PREPARE_AT_ONCE uploads
        // are loaded at a time. part is held by reference, which works because form lives until
        // the handler ends.
        steps.push_back([&deps, &part] { return deps.lora.prepare(part.bytes(), *part.filename, "upload"); });
    }
    // All ids are resolved before the first picture is prepared, so one missing library picture
    // refuses the request with nothing written.
    const auto paths = co_await net::run_blocking([&] {
        std::vector<std::filesystem::path> found;
        for (const auto& id : ids) {
            const auto path = deps.prompt.library.path(id);
            std::error_code ec;
            // The error_code overload does not throw: a path that can't be examined counts as
            // missing.
            if (!path || !std::filesystem::is_regular_file(*path, ec))
                throw net::HttpError(LIBRARY_PICTURE_MISSING, {id});
            found.push_back(*path);
        }
        return found;
    });
    // Library pictures follow the uploads, whatever the order of the form's parts. Path and id are
    // copied into the step.
    for (std::size_t i = 0; i < ids.size(); ++i)
        steps.push_back([&deps, path = paths[i], id = ids[i]] {
            // A file that went away since the lookup reaches prepare as empty bytes.
            return deps.lora.prepare(read_regular_file(path).value_or(""), id, "library:" + id);
        });
    if (steps.empty()) throw net::HttpError(NO_PICTURES_GIVEN);
    // Asked before any decoding, to spare that work when the set is full. The loop above keeps one
    // id more than MAX_IMAGES, so an overlong list still arrives here as too long instead of being
    // cut to fit.
    co_await net::run_blocking(store_call([&] { deps.lora.check_room(steps.size()); }));
    std::vector<PreparedImage> prepared = co_await prepare_all(deps.lora, steps);
    const JsonArray added =
        co_await net::run_blocking(store_call([&] { return deps.lora.add(std::move(prepared)); }));
    deps.broadcast(images_event(added));
    co_return net::Response::json(JsonObject{{"images", added}});
}

RouteResult lora_image_delete(net::Request& req, const LoraRoutesDeps& deps) {
    const std::string id = req.path_param("iid");
    // An id the store did not remove is answered as not found, and no page is told of a removal.
    if (!co_await net::run_blocking([&] { return deps.lora.remove(id); }))
        throw net::HttpError(net::NOT_FOUND);
    deps.broadcast(removed_event(JsonArray{Json(id)}));
    co_return net::Response::json(JsonObject{{"ok", true}});
}

RouteResult lora_clear(net::Request&, const LoraRoutesDeps& deps) {
    // The ids come from the clearing itself: a picture added meanwhile is
    // both removed and told.
    const JsonArray ids = co_await net::run_blocking([&] { return deps.lora.clear(); });
    // Clearing an empty set succeeds but broadcasts nothing.
    if (!ids.empty()) deps.broadcast(removed_event(ids));
    co_return net::Response::json(JsonObject{{"ok", true}});
}

RouteResult lora_image(net::Request& req, const LoraRoutesDeps& deps) {
    net::Validator v(req);
    const bool thumb = v.query_bool("thumb", false);
    const bool original = v.query_bool("original", false);
    v.check();
    const std::string id = req.path_param("iid");
    const auto path = co_await net::run_blocking([&]() -> std::optional<std::filesystem::path> {
        try {
            // thumb wins when both flags are set.
            return thumb ? deps.lora.thumb(id) : original ? deps.lora.original(id) : deps.lora.file(id);
        } catch (const image::ImageError&) {
            // A picture that can't be decoded is answered like a missing one.
            return std::nullopt;
        }
    });
    if (!path) throw net::HttpError(net::NOT_FOUND);
    // A clean-up or its undo changes the picture behind the address: the
    // copy is checked again each time (its ETag tells).
    co_return net::Response::file(*path, thumb ? "image/webp" : "image/png")
        .header("Cache-Control", "no-cache");
}

RouteResult lora_models(net::Request&, const LoraRoutesDeps&) {
    JsonArray families;
    // The same source as family_ids, so the families offered are those a settings change is
    // checked against. The id sd15 gets 512, the others 1024.
    for (const auto& [id, name] : catalog::FAMILY_NAMES())
        families.push_back(JsonObject{{"id", id},
                                      {"name", name},
                                      {"resolution", id == "sd15" ? SD15_RESOLUTION : TRAINING_RESOLUTION}});
    co_return net::Response::json(JsonObject{{"families", std::move(families)}});
}

}  // namespace detail

}  // namespace velmora::lora
