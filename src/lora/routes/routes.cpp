// The registration of the LoRA dataset routes, in the route table's order.
// The handlers are in dataset_routes.cpp and export_route.cpp.
#include "lora/routes/routes_internal.hpp"

#include "comfy/client/refusals.hpp"
#include "lora/events.hpp"
#include "lora/routes/caption_sources.hpp"
#include "lora/routes/refusals.hpp"
#include "net/refusals.hpp"
#include "prompt/routes/refusals.hpp"

#include <span>
#include <string_view>

namespace velmora::lora {

namespace {

struct PlaceholderRoute {
    std::string_view method;
    std::string_view path;
    std::string_view summary;
};

void add_placeholders(net::Router& r, std::span<const PlaceholderRoute> rows) {
    for (const auto& row : rows) {
        r.add(std::string(row.method), std::string(row.path), detail::not_implemented,
              {.summary = "Not available yet (501): " + std::string(row.summary),
               .doc = {.status = 501, .answer = net::schema::detail_text(), .answers = {NOT_IMPLEMENTED}}});
    }
}

constexpr PlaceholderRoute LORA_MORE[] = {
    {"GET", "/api/lora/clean", "the picture clean-up tool's state"},
    {"POST", "/api/lora/clean/install", "installs the picture clean-up tool"},
    {"GET", "/api/lora/edit-models", "the models that can edit dataset pictures"},
    {"POST", "/api/lora/clean", "cleans up dataset pictures"}};

// The local model's readiness record.
Json readiness_schema() {
    using namespace net::schema;
    return object({{"online", boolean(), true, "the engine is connected; false: the only other key is ready"},
                   {"ready", boolean(), true, "a build of the model is installed"},
                   {"te", nullable(str()), false, "the installed file the model runs from"},
                   {"nodes_ok", boolean(), false, "the engine has the nodes the model needs"},
                   {"file", object({{"name", str(), true}, {"size", integer(), true}}), false,
                    "the file an install downloads"},
                   {"downloads", array(map_of(any())), false, "the download queue's records of that file"}});
}

std::string limit_text() {
    return "at most " + std::to_string(MAX_IMAGES) + " pictures of at most " +
           std::to_string(MAX_IMAGE_BYTES >> 20) + " MB each";
}

}  // namespace

void register_lora_routes(net::Router& r, const LoraRoutesDeps& deps) {
    using namespace net::schema;
    const auto& d = r.hold(deps);
    const net::Answer not_found = net::NOT_FOUND;
    const Json changed =
        object({{"settings", settings_schema(), true, "the settings, changed or not"},
                {"images", array(image_schema()), true, "the pictures whose caption was written"}});
    r.get("/api/lora", [&d](net::Request& req) { return detail::lora(req, d); },
          {.name = "lora",
           .summary = "The LoRA dataset: its settings and its pictures with their captions, in order",
           .doc = {.answer = dataset_schema()}});
    r.patch("/api/lora", [&d](net::Request& req) { return detail::lora_patch(req, d); },
            {.name = "lora_patch",
             .summary = "Change the LoRA dataset's settings and write captions as a batch",
             .doc = {.json = object({{"name", str()},
                                     {"trigger", str(), false,
                                      "without / \\ : * ? \" < > | (it names the export's folder)"},
                                     {"class_word", str(), false, "as the trigger"},
                                     {"family", str(), false, "a family id of GET /api/lora/models"},
                                     {"caption_style", one_of({"sentences", "tags"})},
                                     {"caption_template", str()},
                                     {"captions", map_of(str()), false,
                                      "picture id to its caption (trimmed; empty: none), written in one save "
                                      "before the answer; every id and length is checked first"}}),
                     .answer = changed,
                     .answers = {IMAGE_NOT_IN_SET, CAPTION_TOO_LONG, UNKNOWN_FAMILY, BAD_SETTING}}});
    r.post("/api/lora/images", [&d](net::Request& req) { return detail::lora_images_add(req, d); },
           {.name = "lora_images_add",
            .summary = "Add pictures to the LoRA dataset: uploaded files, or pictures of the library by id",
            .max_body = MAX_UPLOAD_BODY,
            .body = net::BodyMode::deferred,
            .doc = {.json = object(
                        {{"library_ids", array(str()), true, "library item ids, added in this order"}}),
                    .body_required = false,
                    .form = {{"files", binary(), false,
                              "picture files (the part repeated), added in order; " + limit_text()}},
                    .answer = object({{"images", array(image_schema()), true,
                                       "the pictures added, decoded and stored again as PNG"}}),
                    .answers = {NO_PICTURES_GIVEN, NOT_IN_LIBRARY, TOO_MANY_IMAGES, IMAGE_TOO_LARGE,
                                NOT_AN_IMAGE}}});
    r.delete_("/api/lora/images/{iid}", [&d](net::Request& req) { return detail::lora_image_delete(req, d); },
              {.name = "lora_image_delete",
               .summary = "Remove a picture from the LoRA dataset, with its caption and files",
               .doc = {.answer = ok_answer(), .answers = {not_found}}});
    r.delete_("/api/lora", [&d](net::Request& req) { return detail::lora_clear(req, d); },
              {.name = "lora_clear",
               .summary = "Empty the LoRA dataset: every picture goes, the settings stay",
               .doc = {.answer = ok_answer()}});
    r.get("/api/lora/images/{iid}", [&d](net::Request& req) { return detail::lora_image(req, d); },
          {.name = "lora_image",
           .summary = "A picture of the LoRA dataset (PNG), its thumbnail or the original a clean-up kept",
           .doc = {.query = {{"thumb", with_default(boolean(), false), false,
                              "a WebP thumbnail of at most " + std::to_string(THUMB_SIDE) + " px"},
                             {"original", with_default(boolean(), false), false,
                              "the picture before its clean-up; 404 when it was not cleaned"}},
                   .answer_type = "image/png",
                   .answers = {{304, "Not Modified: the copy the client names is current"}, not_found}}});
    r.get("/api/lora/models", [&d](net::Request& req) { return detail::lora_models(req, d); },
          {.name = "lora_models",
           .summary = "The model families a LoRA can be trained for, each with its training resolution",
           .doc = {.answer = object({{"families",
                                      array(object({{"id", str(), true},
                                                    {"name", str(), true},
                                                    {"resolution", integer(), true,
                                                     "the side in pixels pictures are trained at"}})),
                                      true}})}});
    r.get("/api/lora/local", [&d](net::Request& req) { return detail::lora_local(req, d); },
          {.name = "lora_local",
           .summary = "Whether the local caption model can run on the engine, and its downloads",
           .doc = {.answer = readiness_schema()}});
}

void register_lora_install_routes(net::Router& r, const LoraRoutesDeps& deps) {
    const auto& d = r.hold(deps);
    r.post("/api/lora/local/install", [&d](net::Request& req) { return detail::lora_local_install(req, d); },
           {.name = "lora_local_install",
            .summary = "Queue the local caption model's file for download (group \"lora-vl\")",
            .doc = {.answer = readiness_schema()}});
}

void register_lora_more_routes(net::Router& r, const LoraRoutesDeps& deps) {
    using namespace net::schema;
    const auto& d = r.hold(deps);
    const Json ids = array(str());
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
    r.post("/api/lora/cancel", [&d](net::Request& req) { return detail::lora_cancel(req, d); },
           {.name = "lora_cancel",
            .summary = "End the running caption and clean-up tasks; what they did stays done",
            .doc = {.answer = object({{"cancelled", array(one_of({"caption", "clean"})), true,
                                       "the kinds of the tasks that were running"}})}});
    add_placeholders(r, LORA_MORE);
    r.get("/api/lora/export", [&d](net::Request& req) { return detail::lora_export(req, d); },
          {.name = "lora_export",
           .summary = "The LoRA dataset as a ZIP of numbered pairs, 0001.png and 0001.txt, in its order",
           .doc = {.query = {{"layout", with_default(one_of({"flat", "kohya"}), "flat"), false,
                              "kohya: inside one folder \"<repeats>_<trigger> <class>\""},
                             {"repeats", with_default(integer(), DEFAULT_REPEATS), false,
                              "the kohya folder's repeats, 1 to " + std::to_string(MAX_REPEATS)}},
                   .answer_type = "application/zip",
                   .answers = {DATASET_EMPTY}}});
}

}  // namespace velmora::lora
