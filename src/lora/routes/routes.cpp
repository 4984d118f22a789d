// The registration of the LoRA dataset routes, in the route table's order.
// The handlers are in dataset_routes.cpp and export_route.cpp.
#include "lora/routes/routes_internal.hpp"

#include "catalog/routes/refusals.hpp"
#include "comfy/client/refusals.hpp"
#include "downloads/download.hpp"
#include "lora/events.hpp"
#include "lora/routes/caption_sources.hpp"
#include "lora/routes/refusals.hpp"
#include "net/refusals.hpp"
#include "prompt/routes/refusals.hpp"

#include <string_view>

namespace velmora::lora {

namespace {

// The local model's readiness record.
Json readiness_schema() {
    using namespace net::schema;
    // The third value of an entry marks it as required. Only online and ready are promised, so a
    // client has to cope with the other four being absent; te can also be present and null.
    return object(
        {{"online", boolean(), true, "the engine is connected; false: the only other key is ready"},
         {"ready", boolean(), true, "a build of the model is installed"},
         {"te", nullable(str()), false, "the installed file the model runs from"},
         {"nodes_ok", boolean(), false, "the engine has the nodes the model needs"},
         {"file", object({{"name", str(), true}, {"size", integer(), true}}), false,
          "the file an install downloads"},
         {"downloads", downloads::queue_schema(), false, "the download queue's records of that file"}});
}

// The shift divides by 1048576 and drops the remainder: a limit of 52428800 bytes would read as 50
// MB. Both numbers come from the constants, so the documentation follows a changed limit.
std::string limit_text() {
    return "at most " + std::to_string(MAX_IMAGES) + " pictures of at most " +
           std::to_string(MAX_IMAGE_BYTES >> 20) + " MB each";
}

}  // namespace

// Each registration joins a path, a lambda that forwards to the handler in detail, and the route's
// documentation. Handlers such as lora_caption check their body themselves, so a field added or
// renamed in a schema here needs the same change in its handler.
void register_lora_routes(net::Router& r, const LoraRoutesDeps& deps) {
    using namespace net::schema;
    // The lambdas capture d by reference and run long after this function has returned, so d has
    // to refer to what the router holds. Capturing the parameter instead would tie every handler
    // to the lifetime of the caller's object.
    const auto& d = r.hold(deps);
    // Shared by the two routes that take a picture id in their path.
    const net::Answer not_found = net::NOT_FOUND;
    // The settings come back whole, but images holds only the pictures this request touched. A
    // client merges them into its list by id and must not replace the list with them.
    const Json changed = object({{"settings", settings_schema(), true, "the settings, changed or not"},
                                 {"images", array(image_schema()), true,
                                  "the pictures whose caption was written or whose clean-up was undone"}});
    r.get("/api/lora", [&d](net::Request& req) { return detail::lora(req, d); },
          {.name = "lora",
           .summary = "The LoRA dataset: its settings and its pictures with their captions, in order",
           .doc = {.answer = dataset_schema()}});
    // Settings, captions and undos travel in one body, and each field may be left out. Because the
    // captions are checked before the save, one unknown id among many refuses the batch with none
    // of its captions written, and the corrected batch can be sent again whole.
    r.patch(
        "/api/lora", [&d](net::Request& req) { return detail::lora_patch(req, d); },
        {.name = "lora_patch",
         .summary = "Change the LoRA dataset's settings and write captions as a batch",
         .doc = {.json = object(
                     {{"name", str()},
                      {"trigger", str(), false, "without / \\ : * ? \" < > | (it names the export's folder)"},
                      {"class_word", str(), false, "as the trigger"},
                      {"family", str(), false, "a family id of GET /api/lora/models"},
                      {"caption_style", one_of({"sentences", "tags"})},
                      {"caption_template", str()},
                      {"captions", map_of(str()), false,
                       "picture id to its caption (trimmed; empty: none), written in one save "
                       "before the answer; every id and length is checked first"},
                      {"undo_clean", array(str()), false,
                       "pictures whose clean-up is undone: the original they kept comes back"}}),
                 .answer = changed,
                 .answers = {IMAGE_NOT_IN_SET, CAPTION_TOO_LONG, UNKNOWN_MODEL_FAMILY, BAD_SETTING}}});
    // Two limits apply: MAX_UPLOAD_BODY, 1 << 30 or 1073741824 bytes, bounds the whole upload,
    // while a single picture over its own limit is answered with FILE_TOO_LARGE. The order of the
    // result does not follow the form: library id c sent ahead of files a and b still gives a, b,
    // c.
    r.post("/api/lora/images", [&d](net::Request& req) { return detail::lora_images_add(req, d); },
           {.name = "lora_images_add",
            .summary = "Add pictures to the LoRA dataset: uploaded files, and pictures of the library by id",
            .max_body = MAX_UPLOAD_BODY,
            .body = net::BodyMode::file,
            .doc = {.form = {{"files", array(binary()), false,
                              "picture files (the part repeated), added in order; " + limit_text()},
                             {"library_ids", array(str()), false,
                              "library item ids (the part repeated), added in this order after the files"}},
                    .answer = object({{"images", array(image_schema()), true,
                                       "the pictures added, decoded and stored again as PNG"}}),
                    .answers = {NO_PICTURES_GIVEN, LIBRARY_PICTURE_MISSING, TOO_MANY_IMAGES, FILE_TOO_LARGE,
                                UNREADABLE_PICTURE}}});
    // Unlike the clean-up, which keeps an original for the undo, this takes the picture's files
    // with it.
    r.delete_("/api/lora/images/{iid}", [&d](net::Request& req) { return detail::lora_image_delete(req, d); },
              {.name = "lora_image_delete",
               .summary = "Remove a picture from the LoRA dataset, with its caption and files",
               .doc = {.answer = ok_answer(), .answers = {not_found}}});
    // The same path as the GET and PATCH above, told apart by the method alone. It documents no
    // refusal, as it names no picture that could be missing.
    r.delete_("/api/lora", [&d](net::Request& req) { return detail::lora_clear(req, d); },
              {.name = "lora_clear",
               .summary = "Empty the LoRA dataset: every picture goes, the settings stay",
               .doc = {.answer = ok_answer()}});
    // The answer is PNG unless thumb asks for the WebP thumbnail, hence the second answer type.
    // The 404 has two causes: an unknown id, and original asked for a picture that was never
    // cleaned.
    r.get("/api/lora/images/{iid}", [&d](net::Request& req) { return detail::lora_image(req, d); },
          {.name = "lora_image",
           .summary = "A picture of the LoRA dataset (PNG), its thumbnail or the original a clean-up kept",
           .doc = {.query = {{"thumb", with_default(boolean(), false), false,
                              "a WebP thumbnail of at most " + std::to_string(THUMB_SIDE) + " px"},
                             {"original", with_default(boolean(), false), false,
                              "the picture before its clean-up; 404 when it was not cleaned"}},
                   .answer_type = "image/png",
                   .other_answer_types = {"image/webp"},
                   .answers = {{304, "Not Modified: the copy the client names is current"}, not_found}}});
    // The ids listed here are the values PATCH /api/lora takes as family; another one is refused
    // there with UNKNOWN_MODEL_FAMILY.
    r.get("/api/lora/models", [&d](net::Request& req) { return detail::lora_models(req, d); },
          {.name = "lora_models",
           .summary = "The model families a LoRA can be trained for, each with its training resolution",
           .doc = {.answer = object({{"families",
                                      array(object({{"id", str(), true},
                                                    {"name", str(), true},
                                                    {"resolution", integer(), true,
                                                     "the side in pixels pictures are trained at"}})),
                                      true}})}});
    // The record comes from the same prompt::_local_vl call that lora_caption checks before a
    // local task, so the state shown and the decision to start rest on one source.
    r.get("/api/lora/local", [&d](net::Request& req) { return detail::lora_local(req, d); },
          {.name = "lora_local",
           .summary = "Whether the local caption model can run on the engine, and its downloads",
           .doc = {.answer = readiness_schema()}});
}

void register_lora_install_routes(net::Router& r, const LoraRoutesDeps& deps) {
    // Held again because this function registers its own lambdas. LoraRoutesDeps consists largely
    // of references and a shared tasks pointer, so handlers registered from the same deps reach
    // the same dataset and the same running tasks.
    const auto& d = r.hold(deps);
    // Answers the same record as GET /api/lora/local, read after the file was queued, so a client
    // can show the download without a second request.
    r.post("/api/lora/local/install", [&d](net::Request& req) { return detail::lora_local_install(req, d); },
           {.name = "lora_local_install",
            .summary = "Queue the local caption model's file for download (group \"lora-vl\")",
            .doc = {.answer = readiness_schema()}});
}

void register_lora_more_routes(net::Router& r, const LoraRoutesDeps& deps) {
    using namespace net::schema;
    const auto& d = r.hold(deps);
    // Both background tasks use this schema, with a different rule: a caption request without ids
    // means the whole set, while a clean-up must name its pictures.
    const Json ids = array(str());
    // The answer is the task's record, sent while the work goes on. The refusals listed therefore
    // cover only what is checked before the start; a picture that fails later can no longer change
    // the status. An empty object as body captions, with the local model, the pictures that have
    // no caption. The defaults are repeated in lora_caption and have to stay equal to those there.
    r.post(
        "/api/lora/caption", [&d](net::Request& req) { return detail::lora_caption(req, d); },
        {.name = "lora_caption",
         .summary =
             "Caption pictures in the background, by the local model or a model of OpenRouter; each caption "
             "begins with the trigger word and its progress comes as \"lora\" events",
         .doc = {
             .json = object({{"ids", ids, false, "the pictures, in the set's order; default: all of them"},
                             {"source", with_default(one_of({"local", "openrouter"}), "local"), false,
                              "local: the local vision-language model on the engine; openrouter: a model of "
                              "OpenRouter, with the token of the settings"},
                             {"model", with_default(str(), Json(DEFAULT_OPENROUTER_MODEL)), false,
                              "the OpenRouter model"},
                             {"overwrite", with_default(boolean(), false), false,
                              "caption pictures that have a caption too; without it they are left out"}}),
             .answer = task_schema(),
             .answers = {CAPTION_RUNNING, IMAGE_NOT_IN_SET, NOTHING_TO_CAPTION, comfy::ENGINE_NOT_CONNECTED,
                         prompt::MODEL_NOT_DOWNLOADED, prompt::NODE_MISSING, NO_OPENROUTER_TOKEN}}});
    // Nothing running is no error: the list is then empty. With only captions in progress the
    // answer is {"cancelled": ["caption"]}. The values are the kinds tasks are started under, so a
    // new kind of task has to be added to this enumeration.
    r.post("/api/lora/cancel", [&d](net::Request& req) { return detail::lora_cancel(req, d); },
           {.name = "lora_cancel",
            .summary = "End the running caption and clean-up tasks; what they did stays done",
            .doc = {.answer = object({{"cancelled", array(one_of({"caption", "clean"})), true,
                                       "the kinds of the tasks that were running"}})}});
    // The record of one edit model, used as it is in the edit-models list and as the base of the
    // clean-up state below.
    const Json model = object(
        {{"id", str(), true, "the catalog preset"},
         {"name", str(), true},
         {"family", str(), true},
         {"installed", boolean(), true, "its files are installed"},
         {"supported", boolean(), true, "the engine is online and has the nodes its edit mode needs"}});
    // A copy, so that the fields added below stay out of model, which the edit-models route still
    // documents with its five fields.
    JsonObject state = model.as_object();
    {
        // The schema is extended in place, which relies on object() having written both properties
        // and required. If one were missing, the subscript would add a null and the conversion
        // after it would throw at registration.
        JsonObject& props = state["properties"].as_object();
        props["online"] = JsonObject{{"type", "boolean"}, {"description", "the engine is connected"}};
        // Follows from two fields of the base record: with the engine offline, supported is false
        // and so ready is false too, even when installed is true.
        props["ready"] =
            JsonObject{{"type", "boolean"}, {"description", "installed and supported: a clean-up can run"}};
        // This is also the build the install route below queues when its request names no variant.
        props["variant"] = JsonObject{{"type", "string"}, {"description", "the build that fits this PC"}};
        props["reason"] = JsonObject{{"type", "string"}, {"description", "why, in words"}};
        props["instruction"] =
            JsonObject{{"type", "string"}, {"description", "what the model is asked by default"}};
        props["downloads"] = described(downloads::queue_schema(), "the queue's records of its install");
        // The base already requires its five fields; the loop adds the six new ones, which makes
        // eleven. A property added above but not named in the loop would be documented as
        // optional.
        JsonArray& required = state["required"].as_array();
        for (const char* key : {"online", "ready", "variant", "reason", "instruction", "downloads"})
            required.emplace_back(key);
    }
    // Shared by the three clean-up routes that accept a model.
    const net::Answer unknown_model = UNKNOWN_EDIT_MODEL;
    // With no model in the query, the answer depends on what is installed, so the id in the record
    // tells a client which model the state is about.
    r.get(
        "/api/lora/clean", [&d](net::Request& req) { return detail::lora_clean_state(req, d); },
        {.name = "lora_clean_state",
         .summary =
             "The clean-up tool's state: its edit model (the one asked, else the first installed), the build "
             "recommended for this PC and its downloads",
         .doc = {.query = {{"model", str(), false, "a preset of GET /api/lora/edit-models"}},
                 .answer = Json(state),
                 .answers = {unknown_model}}});
    // The body may be missing altogether: model and variant both have defaults.
    r.post(
        "/api/lora/clean/install", [&d](net::Request& req) { return detail::lora_clean_install(req, d); },
        {.name = "lora_clean_install",
         .summary = "Queue the files of the clean-up tool's edit model, in the build recommended for this PC",
         .doc = {.json = object({{"model", str(), false, "a preset of GET /api/lora/edit-models"},
                                 {"variant", str(), false, "a build of it; default: the recommended one"}}),
                 .body_required = false,
                 .answer = downloads::queue_answer_schema(),
                 .answers = {comfy::ENGINE_NOT_CONNECTED, unknown_model, catalog::GATED_WITHOUT_TOKEN}}});
    // Lists the plain records, without readiness, build or downloads; those are asked per model
    // through GET /api/lora/clean.
    r.get("/api/lora/edit-models", [&d](net::Request& req) { return detail::lora_edit_models(req, d); },
          {.name = "lora_edit_models",
           .summary = "The catalog models that can edit a picture, with their install state",
           .doc = {.answer = object({{"models", array(model), true}})}});
    // Three refusals concern the model and call for different actions: an unknown id needs another
    // model, EDIT_MODEL_MISSING needs a download, and EDIT_NOT_SUPPORTED needs an updated engine.
    r.post(
        "/api/lora/clean", [&d](net::Request& req) { return detail::lora_clean(req, d); },
        {.name = "lora_clean",
         .summary =
             "Clean pictures in the background with an edit model on the engine; the originals are kept for "
             "the undo (PATCH /api/lora, undo_clean) and progress comes as \"lora\" events",
         .doc = {.json = object({{"ids", ids, true, "the pictures"},
                                 {"model", str(), false, "an edit model; default: the first installed"},
                                 {"instruction", with_default(str(), Json(DEFAULT_CLEAN_INSTRUCTION)), false,
                                  "what the model is asked"}}),
                 .answer = task_schema(),
                 .answers = {CLEAN_RUNNING, NOTHING_TO_CLEAN, IMAGE_NOT_IN_SET, comfy::ENGINE_NOT_CONNECTED,
                             unknown_model, EDIT_MODEL_MISSING, EDIT_NOT_SUPPORTED}}});
    // Missing captions are tolerated unless require_captions is set. With three pictures of which
    // one has no caption, the default gives a ZIP with three .png and two .txt files and
    // X-Uncaptioned: 1, while require_captions answers PICTURES_UNCAPTIONED for 1 of 3. In the
    // kohya layout, repeats 10, trigger abc and class person give the folder "10_abc person".
    r.get(
        "/api/lora/export", [&d](net::Request& req) { return detail::lora_export(req, d); },
        {.name = "lora_export",
         .summary =
             "The LoRA dataset as a ZIP named settings.export_file, of numbered pairs, 0001.png (8-bit sRGB) "
             "and 0001.txt (the caption on one line, behind the trigger word), in its order; a picture "
             "without a caption has no .txt, and the header X-Uncaptioned counts them",
         .doc = {.query = {{"layout", with_default(one_of({"flat", "kohya"}), "flat"), false,
                            "kohya: inside one folder \"<repeats>_<trigger> <class>\""},
                           {"repeats", with_default(integer(), DEFAULT_REPEATS), false,
                            "the kohya folder's repeats, 1 to " + std::to_string(MAX_REPEATS)},
                           {"require_captions", with_default(boolean(), false), false,
                            "refuse the export while a picture has no caption"}},
                 .answer_type = "application/zip",
                 .answers = {DATASET_EMPTY, PICTURES_UNCAPTIONED}}});
}

}  // namespace velmora::lora
