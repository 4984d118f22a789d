// Registration of the catalog's routes and the helpers their files share.
#include "catalog/routes/routes.hpp"

#include "catalog/families.hpp"
#include "catalog/gpu.hpp"
#include "catalog/routes/routes_internal.hpp"
#include "comfy/client/refusals.hpp"
#include "controls/kit_public.hpp"
#include "controls/kits.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "downloads/downloads.hpp"
#include "downloads/part_scan.hpp"
#include "net/router.hpp"

#include <memory>

namespace velmora::catalog {

namespace detail {

// Flattens the installed files of every kind into one set of base names. The kind is dropped, so
// equal names in two folders become one entry. is_installed looks up a lower-cased name, so the
// entries must be lower case as well.
NameSet have_names(const InstalledMap& installed) {
    NameSet have;
    for (const auto& [kind, names] : installed)
        for (const auto& n : names) have.insert(base_name(n));
    return have;
}

// Matches by name alone: neither the folder nor the size of the installed copy is compared.
bool is_installed(const File& f, const NameSet& have) {
    return have.contains(py_lower(f.name));
}

// An element that is not a string is converted instead of refused, so the result keeps the input's
// length and order. The number 5 becomes the text "5".
std::vector<std::string> texts_of(const JsonArray& list) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const Json& v : list) out.push_back(v.is_string() ? std::string(v.as_string()) : py_str(v));
    return out;
}

// Reads the queue at the moment of the call, so a handler has to make its changes first for the
// answer to show them.
net::Response downloads_answer(const CatalogRoutesDeps& d) {
    return net::Response::json(JsonObject{{"downloads", d.downloads.public_()}});
}

// Returns copies of the files of all control kits, with no removal of duplicates: a file listed by
// two kits appears twice. File has const fields, so the elements can be copied but not assigned,
// which rules out sorting or erasing in the middle of this vector.
std::vector<File> kit_files() {
    std::vector<File> out;
    for (const auto& [family, kit] : controls::KITS())
        for (const File* f : kit.all_files()) out.push_back(*f);
    return out;
}

}  // namespace detail

namespace {

using namespace net::schema;

// A body naming one leftover ".part" file.
Json part_body() {
    // The part before the first slash must be non-empty and something must follow it.
    // "loras/x.safetensors" passes, as does "loras/sub/x.safetensors", while "x.safetensors" and
    // "/x.safetensors" do not match. Resume and delete share this body.
    return object({{"key",
                    described(JsonObject{{"type", "string"}, {"pattern", "^[^/]+/.+$"}},
                              "folder/name of the leftover, as the catalog's partials list it"),
                    true}});
}

// Describes the listing for the route's documentation, built from the inside out: file and variant
// entries first, then the preset, then the whole answer. The handler produces the real data
// separately, so a field added or renamed there has to be changed here too.
Json catalog_answer() {
    // One shape serves three lists of a preset: the required encoders, the required VAEs and the
    // style LoRAs.
    const Json file_entry =
        object({{"name", str(), true}, {"size", integer(), true}, {"installed", boolean(), true}});
    // The last four fields carry the names VramCheck::to_json writes. Its two fit flags are
    // nullable because they stay unset when no usable GPU was read.
    const Json variant =
        object({{"id", str(), true},
                {"label", str(), true},
                {"note", str(), true},
                {"file", str(), true, "the main file's name"},
                {"size", integer(), true, "the main file's bytes"},
                {"installed", boolean(), true},
                {"gated", boolean(), true, "the main file needs a Hugging Face token"},
                {"download_size", integer(), true, "bytes still to fetch for this variant"},
                {"missing",
                 array(object({{"name", str(), true}, {"folder", str(), true}, {"size", integer(), true}})),
                 true, "the files this variant still needs"},
                {"vram_est_gb", number(), true},
                {"vram_fits", nullable(boolean()), true, "null without a known GPU"},
                {"ram_fits", nullable(boolean()), true, "null without a known memory size"},
                {"vram_note", str(), true}});
    // The reason data has the four keys of Reason::to_json, and its list of kinds repeats the
    // values that recommended can give. A new kind must be added to this list as well as to
    // Reason::text, whose last return otherwise words it as the minimal case.
    const Json preset = object(
        {{"id", str(), true},
         {"name", str(), true},
         {"family", str(), true},
         {"family_name", str(), true},
         {"description", str(), true},
         {"focus", boolean(), true, "one of the studio's featured models"},
         {"ready", boolean(), true, "every file the preset needs is installed"},
         {"files", array(str()), true, "the installed main files that serve it, best first"},
         {"loader", one_of({"checkpoint", "unet"}), true},
         {"recommended_variant", str(), true},
         {"recommended_reason", str(), true},
         {"recommended_reason_data",
          nullable(object({{"kind", one_of({"default", "optimal", "offload", "minimal"}), true},
                           {"gpu", str(), true, "the GPU's short name; empty for default"},
                           {"vram", str(), true, "its VRAM in whole GB; empty for default"},
                           {"ram", str(), true, "the RAM in whole GB; empty when unknown"}})),
          true, "why the build is recommended, for a client's own words; null for a preset without builds"},
         {"required_te", array(file_entry), true},
         {"required_vae", array(file_entry), true},
         {"text_encoder", nullable(str()), true},
         {"vae", nullable(str()), true},
         {"variants", array(variant), true, "each build of the main file"},
         {"styles", array(file_entry), true, "the preset's style LoRAs"},
         {"settings",
          object({{"steps", integer(), true},
                  {"cfg", number(), true},
                  {"sampler", str(), true},
                  {"scheduler", str(), true},
                  {"base", integer(), true, "the side in pixels the model was trained at"}}),
          true},
         {"workflow_id", str(), true},
         {"control", nullable(controls::kit_record_schema()), true,
          "the preset's control kit; null when its family has none"}});
    // The leftover, GPU and queue shapes come from the functions of their own modules, so a change
    // made there reaches this answer without an edit here.
    return object({{"presets", array(preset), true},
                   {"partials", array(downloads::part_record_schema()), true,
                    "leftover .part files of stopped downloads"},
                   {"gpu", nullable(gpu_info_schema()), true,
                    "the GPU with the most memory; null when the engine reports none"},
                   {"has_hf_token", boolean(), true},
                   {"has_civitai_token", boolean(), true},
                   {"downloads", downloads::queue_schema(), true},
                   {"scanning", boolean(), true, "the model index is scanning"}});
}

// Both GET and PUT declare this answer, so a client can redraw everything from the reply to a
// change without a second request. The negative and positive offers share one row shape.
Json embeddings_answer() {
    const Json row = object({{"key", str(), true},
                             {"label", str(), true},
                             {"installed", boolean(), true},
                             {"size", integer(), true}});
    return object({{"selected", array(str()), true, "the chosen negative embeddings"},
                   {"positive", array(str()), true, "the chosen positive embeddings"},
                   {"catalog", array(row), true, "the negative embeddings on offer"},
                   {"positive_catalog", array(row), true, "the positive embeddings on offer"},
                   {"installed", array(str()), true, "the engine's embedding names"}});
}

}  // namespace

// The handlers run long after this function has returned, so they capture the reference that hold
// gives back and not the deps parameter, which may be gone by then. A new route here should
// capture d in the same way.
void register_catalog_routes(net::Router& r, const CatalogRoutesDeps& deps) {
    using namespace detail;
    const auto& d = r.hold(deps);
    // Held by shared pointer and captured by value in two handlers, the listing and delete-part,
    // so both work on the same memo and it lives as long as either of them.
    const auto memo = std::make_shared<CatalogMemo>();
    r.get("/api/catalog", [&d, memo](net::Request& req) { return detail::get_catalog(req, d, *memo); },
          {.name = "get_catalog",
           .summary = "The built-in models with what is installed, the queue and the leftovers",
           .doc = {.answer = catalog_answer(), .answers = {comfy::ENGINE_ERROR}}});
    // Only the preset is required. Leaving out the variant takes the first in display order, which
    // need not be the recommended one, and style LoRAs are queued only when asked for.
    r.post(
        "/api/catalog/install", [&d](net::Request& req) { return detail::catalog_install(req, d); },
        {.name = "catalog_install",
         .summary = "Queue the files a built-in preset still lacks",
         .doc = {.json = object({{"preset", str(), true, "a built-in preset id"},
                                 {"variant", str(), false, "a variant id; default: the preset's first"},
                                 {"styles", with_default(boolean(), false), false, "also its style LoRAs"}}),
                 .answer = downloads::queue_answer_schema(),
                 .answers = {UNKNOWN_MODEL, GATED_WITHOUT_TOKEN, comfy::ENGINE_ERROR}}});
    // Fetches style LoRAs without touching the main files. Leaving out names means all of them,
    // while a value that is not a list has its own refusal.
    r.post("/api/catalog/styles", [&d](net::Request& req) { return detail::catalog_styles(req, d); },
           {.name = "catalog_styles",
            .summary = "Queue a built-in preset's style LoRAs",
            .doc = {
                .json = object({{"preset", str(), true, "a built-in preset id"},
                                {"names", array(str()), false, "file names to fetch; default: all of them"}}),
                .answer = downloads::queue_answer_schema(),
                .answers = {UNKNOWN_MODEL, NAMES_NOT_A_LIST}}});
    // A request without a key cancels every active entry, so a client that means a single download
    // must send one. Cancelled entries remain in the queue until the clear route drops them.
    r.post("/api/downloads/cancel", [&d](net::Request& req) { return detail::downloads_cancel(req, d); },
           {.name = "downloads_cancel",
            .summary = "Cancel one queued or running download, or all of them",
            .doc = {.json = object({{"key", str(), false, "the entry's key; default: every active entry"}}),
                    .answer = downloads::queue_answer_schema()}});
    r.post("/api/downloads/clear", [&d](net::Request& req) { return detail::downloads_clear(req, d); },
           {.name = "downloads_clear",
            .summary = "Drop the finished, failed and cancelled entries from the queue",
            .doc = {.answer = downloads::queue_answer_schema()}});
    // The body names only the leftover and carries no address, so the source has to be found from
    // the key. That is why an unknown source is among the refusals.
    r.post("/api/downloads/resume-part",
           [&d](net::Request& req) { return detail::downloads_resume_part(req, d); },
           {.name = "downloads_resume_part",
            .summary = "Resume a stopped download of a catalog file from its leftover",
            .doc = {.json = part_body(),
                    .answer = downloads::queue_answer_schema(),
                    .answers = {net::KEY_REQUIRED, UNKNOWN_PART_SOURCE, HF_TOKEN_NEEDED}}});
    // Unlike resume-part this handler also receives the listing's memo, because the listing
    // reports the leftovers that this route removes. It answers with a plain ok and not with the
    // queue, so a client has to reload the listing to see the new partials.
    r.post("/api/downloads/delete-part",
           [&d, memo](net::Request& req) { return detail::downloads_delete_part(req, d, *memo); },
           {.name = "downloads_delete_part",
            .summary = "Remove a stopped download's leftover file",
            .doc = {.json = part_body(),
                    .answer = ok_answer(),
                    .answers = {net::KEY_REQUIRED, BAD_PART_KEY, PART_NOT_FOUND}}});
}

// Holds its own dependencies, so it does not rely on register_catalog_routes having run before it,
// and it uses no memo.
void register_embedding_routes(net::Router& r, const CatalogRoutesDeps& deps) {
    using namespace detail;
    const auto& d = r.hold(deps);
    r.get("/api/embeddings", [&d](net::Request& req) { return detail::list_embeddings(req, d); },
          {.name = "list_embeddings",
           .summary = "The SD 1.5 embeddings on offer, the chosen ones and the installed ones",
           .doc = {.answer = embeddings_answer()}});
    // Both lists are optional in the body, and each has its own limit of 12 ids. Besides storing
    // the choice, this can start downloads, yet the answer is the embedding state and not the
    // queue.
    r.put("/api/embeddings", [&d](net::Request& req) { return detail::set_embeddings(req, d); },
          {.name = "set_embeddings",
           .summary = "Choose the SD 1.5 embeddings; chosen ones not installed are queued",
           .doc = {.json = object({{"selected", array(str()), false, "negative embedding ids, at most 12"},
                                   {"positive", array(str()), false, "positive embedding ids, at most 12"}}),
                   .answer = embeddings_answer()}});
    // Takes ids from the catalog's offer, and a body without keys queues every one of them. The
    // answer is the download queue, in contrast to the PUT above.
    r.post("/api/embeddings/install", [&d](net::Request& req) { return detail::install_embeddings(req, d); },
           {.name = "install_embeddings",
            .summary = "Queue catalog embeddings",
            .doc = {.json = object({{"keys", array(str()), false, "embedding ids; default: every one"}}),
                    .answer = downloads::queue_answer_schema(),
                    .answers = {KEYS_NOT_A_LIST}}});
}

}  // namespace velmora::catalog
