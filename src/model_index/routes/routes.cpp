// Registration of the model manager's routes, in table order, each with its
// options and what it reads and answers.
#include "model_index/routes/routes.hpp"

#include "downloads/download.hpp"
#include "model_index/routes/handlers.hpp"
#include "net/route_doc.hpp"
#include "net/router.hpp"

namespace velmora::model_index {

namespace {

using namespace net::schema;

Json duplicate_answer() {
    return object({{"duplicate", boolean(), true},
                   {"name_conflict", boolean(), true},
                   {"existing", nullable(record_schema()), true, "the installed file found"}});
}

Json upload_answer() {
    return object({{"folder", str(), true, "the engine folder it went to"},
                   {"name", str(), true, "the name it is stored under"},
                   {"model", nullable(record_schema()), true}});
}

Json lookup_answer() {
    return object({{"found", boolean(), true},
                   {"source", nullable(str()), true, "the site that knew the file"},
                   {"title", str(), true},
                   {"base_model", str(), true},
                   {"family", nullable(str()), true, "family id"},
                   {"triggers", array(str()), true},
                   {"description", str(), true},
                   {"preview_url", nullable(str()), true},
                   {"recommended", map_of(any()), true, "recommended steps, cfg and sampler"},
                   {"sha256", str(), true, "64 upper-case hexadecimal digits"},
                   {"preview_saved", boolean(), true},
                   {"model", nullable(record_schema()), true}});
}

// The name of a LoRA, as its routes take it.
net::Field lora_name() {
    return {"name", described(str(), "the LoRA's file name inside the loras folder"), true};
}

Json model_key() {
    return described(str(), "the model key: folder/name");
}

}  // namespace

void register_model_index_routes(net::Router& r, const ModelIndexRoutesDeps& deps) {
    const auto& d = r.hold(deps);
    r.get(
        "/api/model-index", [&d](net::Request& req) { return model_index(req, d); },
        {.name = "model_index",
         .summary = "The whole model index: installed files by group, families, storage and favourite parts",
         .doc = {.answer = index_schema()}});
    r.post("/api/models/check-duplicate", [&d](net::Request& req) { return check_duplicate_model(req, d); },
           {.name = "check_duplicate_model",
            .summary = "Whether a file about to be uploaded is installed already or its name is taken",
            .doc = {.json = object(
                        {{"name", str(), false, "the file's name on the user's machine"},
                         {"size", integer(), false, "its size in bytes"},
                         {"fingerprint", str(), false, "size, a colon and the SHA-256 of its slices"},
                         {"kind", with_default(str(), "auto"), false, "the chosen engine folder, or auto"}}),
                    .answer = duplicate_answer()}});
    r.put("/api/models/upload", [&d](net::Request& req) { return upload_model(req, d); },
          {.name = "upload_model",
           .summary = "Install a model file sent as the raw request body",
           .body = net::BodyMode::deferred,
           .doc = {.query = {{"name", str(), true, "the file's name on the user's machine"},
                             {"kind", upload_kind_schema(), false,
                              "the engine folder; auto decides it from the file"},
                             {"family", str(), false, "a family id to record for the file"}},
                   .raw = "application/octet-stream",
                   .answer = upload_answer()}});
    r.put("/api/loras/note", [&d](net::Request& req) { return lora_note(req, d); },
          {.name = "lora_note",
           .summary = "Store a LoRA's trigger words and description",
           .doc = {.json = object({lora_name(),
                                   {"triggers", array(str()), false,
                                    "trigger words; anything else leaves them unchanged"},
                                   {"description", str(), false, "anything but a text leaves it unchanged"}}),
                   .answer = record_schema()}});
    r.put("/api/loras/preview", [&d](net::Request& req) { return lora_set_preview(req, d); },
          {.name = "lora_set_preview",
           .summary = "Store a LoRA's preview picture, sent as the raw request body",
           .max_body = MAX_PREVIEW_BODY,
           .doc = {.query = {lora_name()}, .raw = "image/*", .answer = record_schema()}});
    r.post("/api/model-index/refresh", [&d](net::Request& req) { return model_index_refresh(req, d); },
           {.name = "model_index_refresh",
            .summary = "Rescan the model folders and answer the whole model index",
            .doc = {.answer = index_schema()}});
    r.put(
        "/api/model-index/family", [&d](net::Request& req) { return model_family(req, d); },
        {.name = "model_family",
         .summary = "Set or reset a model file's family, quantisation and compatible families",
         .doc = {.json = object(
                     {{"key", str(), false, "the model key: folder/name"},
                      {"reset", boolean(), false, "remove all three overrides; the other keys are not read"},
                      {"family", nullable(str()), false, "a family id; null or empty clears it"},
                      {"quant", nullable(str()), false, "quantisation label; null leaves it unchanged"},
                      {"compat_families", nullable(array(str())), false,
                       "compatible family ids; null leaves them unchanged"}}),
                 .answer = index_schema()}});
    r.post("/api/models/delete", [&d](net::Request& req) { return delete_model_file(req, d); },
           {.name = "delete_model_file",
            .summary = "Delete one installed model file (this PC only)",
            .local_only = true,
            .doc = {.json = object({{"key", model_key(), true}}),
                    .answer = object({{"ok", boolean(), true},
                                      {"deleted", str(), true, "the deleted file's name"},
                                      {"index", index_schema(), true}})}});
    r.post("/api/models/delete-batch", [&d](net::Request& req) { return delete_model_batch(req, d); },
           {.name = "delete_model_batch",
            .summary = "Delete several installed model files (this PC only)",
            .local_only = true,
            .doc = {.json = object({{"keys", array(model_key()), true}}),
                    .answer = object({{"ok", boolean(), true},
                                      {"deleted", array(str()), true, "the deleted files' names"},
                                      {"errors", array(str()), true, "one text per key that failed"},
                                      {"index", index_schema(), true}})}});
    r.post(
        "/api/models/move", [&d](net::Request& req) { return move_model_file(req, d); },
        {.name = "move_model_file",
         .summary = "Move an installed model file into another model folder (this PC only)",
         .local_only = true,
         .doc = {.json = object({{"key", model_key(), true}, {"target_folder", one_of(MOVE_TARGETS), true}}),
                 .answer = object({{"ok", boolean(), true},
                                   {"key", str(), true, "the file's model key after the move"},
                                   {"index", index_schema(), true}})}});
    r.put(
        "/api/model-index/favorite-part", [&d](net::Request& req) { return set_favorite_part(req, d); },
        {.name = "set_favorite_part",
         .summary = "Choose a family's favourite text encoder or VAE",
         .doc = {.json = object(
                     {{"family", str(), true, "a family id"},
                      {"kind", one_of({"te", "vae"}), true, "te: the text encoder; vae: the VAE"},
                      {"name", nullable(str()), false, "the file name; empty or null clears the favourite"}}),
                 .answer = index_schema()}});
    r.post("/api/models/lookup", [&d](net::Request& req) { return lookup_model_meta(req, d); },
           {.name = "lookup_model_meta",
            .summary = "Look an installed file up online by its content hash and store what is found",
            .doc = {.json = object({{"key", str(), true, "the model key: folder/name"}}),
                    .answer = lookup_answer()}});
    r.post("/api/models/custom", [&d](net::Request& req) { return add_custom_model(req, d); },
           {.name = "add_custom_model",
            .summary = "Queue the download of a model file from a link",
            .doc = {.json = object(
                        {{"url", str(), true, "the link to the model file"},
                         {"kind", with_default(one_of(CUSTOM_KINDS), "auto"), false,
                          "the engine folder; auto decides it from the file name"},
                         {"name", str(), false, "the file name to store it under; default: from the link"},
                         {"family", str(), false, "a family id to record for the file"}}),
                    .answer = downloads::queue_answer_schema()}});
    r.get("/api/loras/preview", [&d](net::Request& req) { return lora_preview(req, d); },
          {.name = "lora_preview",
           .summary = "A LoRA's preview picture",
           .doc = {.query = {lora_name()}, .answer_type = "image/*"}});
}

void register_model_folder_route(net::Router& r, const ModelIndexRoutesDeps& deps) {
    const auto& d = r.hold(deps);
    r.get(
        "/api/models/{folder}", [&d](net::Request& req) { return list_models(req, d); },
        {.name = "list_models",
         .summary = "The engine's own file list of one model folder",
         .doc = {.path = {{"folder", one_of(MODEL_FOLDERS), true}},
                 .answer = object({{"models", array(str()), true, "file names as the engine lists them"}})}});
}

}  // namespace velmora::model_index
