/*
 * Builds the JSON schemas that describe the model index's answers and some of the values its
 * requests carry. Small builders feed larger ones: the key pattern and the record's folder choice
 * draw on one folder list, and the whole-index schema nests the record schema in its four file
 * lists. Folders and family ids come from the tables the program itself uses, so an entry added
 * there shows up here too. No state is kept between calls, so the order of calls does not matter.
 */
#include "model_index/routes/routes_internal.hpp"

#include "catalog/families.hpp"
#include "net/route_doc.hpp"

#include <vector>

namespace velmora::model_index::detail {

using namespace net::schema;

namespace {

// The index's folders: the engine model folders and the pseudo folder
// "preprocessors".
std::vector<std::string_view> index_folders() {
    std::vector<std::string_view> out(ModelIndex::FOLDERS.begin(), ModelIndex::FOLDERS.end());
    out.push_back("preprocessors");
    return out;
}

}  // namespace

Json with_pattern(Json s, std::string_view pattern) {
    // `s` must hold a JSON object; a pattern it already has is overwritten.
    s.as_object()["pattern"] = pattern;
    return s;
}

Json model_key_schema() {
    // Each folder is added with a bar behind it, and the last bar then becomes the closing
    // bracket: with loras and vae alone, "^(loras|vae|" turns into "^(loras|vae)" and ends as
    // "^(loras|vae)/.+$". The list holds at least "preprocessors", so there is a bar to replace.
    // Names go in unescaped and must be free of regular expression characters.
    std::string pattern = "^(";
    for (const auto folder : index_folders()) pattern += std::string(folder) + "|";
    pattern.back() = ')';
    pattern += "/.+$";
    return with_pattern(described(str(), "the model key: folder/name"), pattern);
}

Json family_id_schema(bool empty_too) {
    std::vector<std::string_view> ids;
    for (const auto& [id, name] : catalog::FAMILY_NAMES()) ids.push_back(id);
    if (empty_too) ids.push_back("");
    return one_of(ids);
}

Json recommended_schema() {
    return object({{"steps", integer(), false}, {"cfg", number(), false}, {"sampler", str(), false}});
}

Json record_schema() {
    // Unknown values take two forms: family, params and their like may be null, while quant is a
    // text that may be empty.
    return object(
        {{"name", str(), true, "the file's name below its folder"},
         {"folder", one_of(index_folders()), true, "the engine model folder, or preprocessors"},
         {"size", integer(), true, "bytes"},
         {"mtime", number(), true, "modification time, seconds since the epoch"},
         {"kind", nullable(str()), true},
         {"arch", nullable(str()), true},
         {"family", nullable(str()), true, "family id"},
         {"compat_families", array(str()), true, "compatible family ids"},
         {"quant", str(), true, "quantisation label; may be empty"},
         {"params", nullable(integer()), true, "parameter count"},
         {"base_hint", nullable(str()), true},
         {"preview", nullable(str()), true, "the side-car picture's file name"},
         {"trigger", array(str()), true, "trigger words"},
         {"description", str(), true},
         {"error", nullable(str()), true},
         {"manual_override", boolean(), true},
         {"family_name", nullable(str()), true},
         {"compat_names", array(str()), true},
         {"needs_setup", boolean(), true, "the family or quantisation is still unknown"},
         {"favorite_for", array(str()), true, "family ids that use this file as their favourite part"},
         {"recommended", recommended_schema(), false, "generation settings a metadata lookup found"}});
}

Json index_schema() {
    // One schema serves the four lists, so a member added to the record reaches them together.
    const Json records = array(record_schema());
    return object({{"scanning", boolean(), true, "a scan is running"},
                   {"models", records, true, "checkpoints and diffusion models"},
                   {"parts", records, true, "text encoders and VAEs"},
                   {"others", records, true, "every file that is neither a main model nor a user LoRA"},
                   {"loras", records, true},
                   {"families", map_of(str()), true, "family id to display name"},
                   {"storage",
                    object({{"checkpoints_bytes", integer(), true},
                            {"loras_bytes", integer(), true},
                            {"others_bytes", integer(), true},
                            {"total_models_bytes", integer(), true},
                            {"free_bytes", integer(), true},
                            {"total_bytes", integer(), true},
                            {"drive", str(), true}}),
                    true},
                   {"favorite_parts", map_of(map_of(str())), true, "family id to {te, vae} to file name"}});
}

}  // namespace velmora::model_index::detail
