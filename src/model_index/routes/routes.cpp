// Registration of the model manager's routes, in table order, each with its
// options and what it reads and answers.
#include "model_index/routes/routes_internal.hpp"

#include "comfy/client/refusals.hpp"
#include "downloads/download.hpp"
#include "model_index/routes/refusals.hpp"
#include "net/refusals.hpp"
#include "net/route_doc.hpp"
#include "net/router.hpp"

namespace velmora::model_index {

using namespace detail;

namespace {

using namespace net::schema;

// Describes the hash of the whole file that the lookup answers. It is upper case, while the
// fingerprint below is lower case, so the two patterns must not be swapped.
Json sha256_schema() {
    return with_pattern(described(str(), "64 upper-case hexadecimal digits"), "^[0-9A-F]{64}$");
}

// Not a hash of the whole file: the size comes first and the digest covers slices only, as in
// "1024:" followed by 64 digits. It therefore cannot be compared with the value described by
// sha256_schema.
Json fingerprint_schema() {
    return with_pattern(
        described(str(), "size, a colon and the SHA-256 of its slices in lower-case hexadecimal digits"),
        "^[0-9]+:[0-9a-f]{64}$");
}

// The record in existing belongs to whichever flag is true. When both are false it is null.
Json duplicate_answer() {
    return object({{"duplicate", boolean(), true},
                   {"name_conflict", boolean(), true},
                   {"existing", nullable(record_schema()), true, "the installed file found"}});
}

// The folder is a concrete answer even if the request said auto, and the client should go on with
// the name given here, not with the one it sent.
Json upload_answer() {
    return object({{"folder", one_of(UPLOAD_KINDS), true, "the engine folder it went to"},
                   {"name", str(), true, "the name it is stored under"},
                   {"model", nullable(record_schema()), true}});
}

// Joins two sources: lookup_model_meta adds sha256, preview_saved and model to what the remote
// lookup returned. All members are required, so an answer with found set to false has the same
// shape and marks gaps with null or empty values.
Json lookup_answer() {
    return object(
        {{"found", boolean(), true},
         {"source", nullable(one_of({"Civitai", "Hugging Face"})), true, "the site that knew the file"},
         {"title", str(), true},
         {"base_model", str(), true},
         {"family", nullable(family_id_schema()), true},
         {"triggers", array(str()), true},
         {"description", str(), true},
         {"preview_url", nullable(str()), true},
         {"recommended", recommended_schema(), true, "recommended steps, cfg and sampler"},
         {"sha256", sha256_schema(), true},
         {"preview_saved", boolean(), true},
         {"model", nullable(record_schema()), true}});
}

// The name of a LoRA, as its routes take it.
net::Field lora_name() {
    // One definition for two places: the note route reads it from the JSON body, the two preview
    // routes from the query.
    return {"name", described(str(), "the LoRA's file name inside the loras folder"), true};
}

}  // namespace

void register_model_index_routes(net::Router& r, const ModelIndexRoutesDeps& deps) {
    // The handlers run long after this function has returned, so they capture the reference that
    // hold gives back. Capturing the deps parameter instead would tie them to the caller's object.
    const auto& d = r.hold(deps);
    r.get(
        "/api/model-index", [&d](net::Request& req) { return detail::model_index(req, d); },
        {.name = "model_index",
         .summary = "The whole model index: installed files by group, families, storage and favourite parts",
         .doc = {.answer = index_schema()}});
    // All members are optional. Without a size or a fingerprint the content is not compared, and
    // without a concrete kind the name is not. A match is reported through the flags in a normal
    // answer, so the one refusal listed is for a size that is no integer.
    r.post("/api/models/check-duplicate",
           [&d](net::Request& req) { return detail::check_duplicate_model(req, d); },
           {.name = "check_duplicate_model",
            .summary = "Whether a file about to be uploaded is installed already or its name is taken",
            .doc = {.json = object(
                        {{"name", str(), false, "the file's name on the user's machine"},
                         {"size", integer(), false, "its size in bytes"},
                         {"fingerprint", fingerprint_schema(), false},
                         {"kind", with_default(str(), "auto"), false, "the chosen engine folder, or auto"}}),
                    .answer = duplicate_answer(),
                    .answers = {SIZE_NOT_INTEGER}}});
    // The body is the file itself, so name, kind and family travel in the query. The deferred mode
    // leaves reading the body to upload_model instead of having it ready before the handler runs.
    r.put(
        "/api/models/upload", [&d](net::Request& req) { return detail::upload_model(req, d); },
        {.name = "upload_model",
         .summary = "Install a model file sent as the raw request body",
         .body = net::BodyMode::deferred,
         .doc = {
             .query = {{"name", str(), true, "the file's name on the user's machine"},
                       {"kind", upload_kind_schema(), false,
                        "the engine folder; auto decides it from the file"},
                       {"family", str(), false, "a family id to record for the file"}},
             .raw = "application/octet-stream",
             .answer = upload_answer(),
             .answers = {
                 NOT_A_MODEL_FILE, UNKNOWN_MODEL_KIND,
                 // For a pickle-based file, .ckpt, .pt, .pth, .bin or .torchscript, sent from another device.
                 net::ONLY_THIS_PC, comfy::ENGINE_OFFLINE, NO_FOLDER, NO_DISK_SPACE, DISK_FULL,
                 UNRECOGNISED_FILE, TAKEN, comfy::ENGINE_ERROR}}});
    // A partial update: triggers and description are independent, and leaving one out keeps its
    // stored value. The answer is the LoRA's record as it stands after the save.
    r.put("/api/loras/note", [&d](net::Request& req) { return detail::lora_note(req, d); },
          {.name = "lora_note",
           .summary = "Store a LoRA's trigger words and description",
           .doc = {.json = object({lora_name(),
                                   {"triggers", array(str()), false,
                                    "trigger words; anything else leaves them unchanged"},
                                   {"description", str(), false, "anything but a text leaves it unchanged"}}),
                   .answer = record_schema(),
                   .answers = {NO_SUCH_LORA}}});
    // max_body uses the same constant as the handler's own size test, so changing MAX_PREVIEW_BODY
    // moves both limits together.
    r.put("/api/loras/preview", [&d](net::Request& req) { return detail::lora_set_preview(req, d); },
          {.name = "lora_set_preview",
           .summary = "Store a LoRA's preview picture, sent as the raw request body",
           .max_body = MAX_PREVIEW_BODY,
           .doc = {.query = {lora_name()},
                   .raw = "image/*",
                   .answer = record_schema(),
                   .answers = {NO_SUCH_LORA, NOT_A_PICTURE}}});
    // Answers in the same form as the plain GET of the index, so a client can handle both alike.
    // Unlike the GET it changes state, which is why it is a POST.
    r.post("/api/model-index/refresh",
           [&d](net::Request& req) { return detail::model_index_refresh(req, d); },
           {.name = "model_index_refresh",
            .summary = "Rescan the model folders and answer the whole model index",
            .doc = {.answer = index_schema(), .answers = {comfy::ENGINE_ERROR}}});
    // Null differs by member: it clears family but leaves quant and compat_families alone. To
    // clear those two, send an empty text and an empty list, or use reset for all three.
    r.put(
        "/api/model-index/family", [&d](net::Request& req) { return detail::model_family(req, d); },
        {.name = "model_family",
         .summary = "Set or reset a model file's family, quantisation and compatible families",
         .doc = {
             .json = object(
                 {{"key", model_key_schema(), false},
                  {"reset", boolean(), false, "remove all three overrides; the other keys are not read"},
                  {"family", nullable(family_id_schema(true)), false, "a family id; null or empty clears it"},
                  {"quant", nullable(str()), false, "quantisation label; null leaves it unchanged"},
                  {"compat_families", nullable(array(str())), false,
                   "compatible family ids; null leaves them unchanged"}}),
             .answer = index_schema(),
             .answers = {UNKNOWN_FAMILY, FAMILIES_NOT_A_LIST}}});
    // Restricted to this PC because it removes a file from disk. The new index comes with the
    // answer, so the client need not ask for it separately.
    r.post("/api/models/delete", [&d](net::Request& req) { return detail::delete_model_file(req, d); },
           {.name = "delete_model_file",
            .summary = "Delete one installed model file (this PC only)",
            .local_only = true,
            .doc = {.json = object({{"key", model_key_schema(), true}}),
                    .answer = object({{"ok", boolean(), true},
                                      {"deleted", str(), true, "the deleted file's name"},
                                      {"index", index_schema(), true}}),
                    .answers = {net::KEY_REQUIRED, UNKNOWN_FILE, FILE_GONE, DELETE_FAILED,
                                comfy::ENGINE_ERROR}}});
    // A key that fails adds a text to errors and does not refuse the request, so the refusals of
    // the single delete for a missing file or a failed deletion are not listed here. Clients have
    // to read errors even when the status is a success.
    r.post("/api/models/delete-batch", [&d](net::Request& req) { return detail::delete_model_batch(req, d); },
           {.name = "delete_model_batch",
            .summary = "Delete several installed model files (this PC only)",
            .local_only = true,
            .doc = {.json = object({{"keys", array(model_key_schema()), true}}),
                    .answer = object({{"ok", boolean(), true},
                                      {"deleted", array(str()), true, "the deleted files' names"},
                                      {"errors", array(str()), true, "one text per key that failed"},
                                      {"index", index_schema(), true}}),
                    .answers = {KEYS_REQUIRED, comfy::ENGINE_ERROR}}});
    // A key begins with the folder, so moving a file changes it: "loras/a.safetensors" moved to
    // vae becomes "vae/a.safetensors". The old key no longer fits, and the answer therefore
    // returns the new one.
    r.post(
        "/api/models/move", [&d](net::Request& req) { return detail::move_model_file(req, d); },
        {.name = "move_model_file",
         .summary = "Move an installed model file into another model folder (this PC only)",
         .local_only = true,
         .doc = {.json = object(
                     {{"key", model_key_schema(), true}, {"target_folder", one_of(MOVE_TARGETS), true}}),
                 .answer = object({{"ok", boolean(), true},
                                   {"key", model_key_schema(), true, "the file's model key after the move"},
                                   {"index", index_schema(), true}}),
                 .answers = {INVALID_MOVE, UNKNOWN_FILE, FILE_NOT_ON_DISK, NO_FOLDER, TAKEN,
                             comfy::ENGINE_ERROR}}});
    // The handler does not check family or kind itself. The index throws a ValueError for a bad
    // pair, and its text is answered under BAD_FAVORITE.
    r.put(
        "/api/model-index/favorite-part",
        [&d](net::Request& req) { return detail::set_favorite_part(req, d); },
        {.name = "set_favorite_part",
         .summary = "Choose a family's favourite text encoder or VAE",
         .doc = {.json = object(
                     {{"family", family_id_schema(), true},
                      {"kind", one_of({"te", "vae"}), true, "te: the text encoder; vae: the VAE"},
                      {"name", nullable(str()), false, "the file name; empty or null clears the favourite"}}),
                 .answer = index_schema(),
                 .answers = {BAD_FAVORITE}}});
    // The refusals concern the local file only. If the sites do not know the hash, the answer is a
    // success with found set to false.
    r.post("/api/models/lookup", [&d](net::Request& req) { return detail::lookup_model_meta(req, d); },
           {.name = "lookup_model_meta",
            .summary = "Look an installed file up online by its content hash and store what is found",
            .doc = {.json = object({{"key", model_key_schema(), true}}),
                    .answer = lookup_answer(),
                    .answers = {UNKNOWN_FILE, READ_FAILED}}});
    // The answer is the download queue, not the installed model, because the file has only been
    // queued at this point. NO_NAME_IN_LINK and BAD_FILE_NAME are listed for the texts that
    // file_from_url can refuse with.
    r.post("/api/models/custom", [&d](net::Request& req) { return detail::add_custom_model(req, d); },
           {.name = "add_custom_model",
            .summary = "Queue the download of a model file from a link",
            .doc = {.json = object(
                        {{"url", str(), true, "the link to the model file"},
                         {"kind", with_default(one_of(CUSTOM_KINDS), "auto"), false,
                          "the engine folder; auto decides it from the file name"},
                         {"name", str(), false, "the file name to store it under; default: from the link"},
                         {"family", str(), false, "a family id to record for the file"}}),
                    .answer = downloads::queue_answer_schema(),
                    .answers = {UNKNOWN_MODEL_KIND, NO_NAME_IN_LINK, BAD_FILE_NAME, HTTP_LINK_NEEDED,
                                HTTPS_NEEDED}}});
    // Answers the picture's bytes, so a media type stands where the other routes give a JSON
    // schema.
    r.get("/api/loras/preview", [&d](net::Request& req) { return detail::lora_preview(req, d); },
          {.name = "lora_preview",
           .summary = "A LoRA's preview picture",
           .doc = {.query = {lora_name()}, .answer_type = "image/*", .answers = {NO_PREVIEW}}});
}

// Registered apart from the other routes, which lets the caller choose the place of this pattern.
// {folder} matches whatever follows /api/models/, so the pattern could also cover a fixed GET path
// there.
void register_model_folder_route(net::Router& r, const ModelIndexRoutesDeps& deps) {
    const auto& d = r.hold(deps);
    // The schema documents the allowed folders, and list_models checks the same MODEL_FOLDERS
    // itself to answer its 404. There is no refusal for an offline engine, since the list is then
    // empty.
    r.get("/api/models/{folder}", [&d](net::Request& req) { return detail::list_models(req, d); },
          {.name = "list_models",
           .summary = "The engine's own file list of one model folder",
           .doc = {.path = {{"folder", one_of(MODEL_FOLDERS), true}},
                   .answer = object({{"models", array(str()), true, "file names as the engine lists them"}}),
                   .answers = {UNKNOWN_MODEL_FOLDER}}});
}

}  // namespace velmora::model_index
