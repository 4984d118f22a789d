/*
 * Joins the static kit of a preset's family with what the engine has on disk and which node
 * classes it offers, and returns the result as one JSON record. The kit supplies the types, files
 * and nodes; the installed map and the node classes decide the flags beside them. Nothing is
 * stored between calls, so the record reflects the arguments of that call.
 */
#include "controls/kit_public.hpp"

#include "controls/preprocessors.hpp"
#include "controls/refs.hpp"

namespace velmora::controls {
namespace {

// Looks only in the list for the file's own folder, so the same name under another folder doesn't
// count.
bool file_installed(const catalog::File& f, const catalog::InstalledMap& installed) {
    return _resolve_file(f.name, installed_of(installed, f.folder)).has_value();
}

Json name_or_null(const catalog::File* f) {
    return f ? Json(f->name) : Json(nullptr);
}

}  // namespace

// Only the sd15 label depends on the control type, because that kit has one file per type; the
// other kits return one name for all their types. A family not listed here falls back to
// "ControlNet".
std::string _kit_model_label(const Kit& kit, std::string_view ctype) {
    if (kit.family == "sd15") return "ControlNet v1.1 " + type_label(ctype);
    if (kit.family == "sdxl") return "ControlNet Union ProMax (SDXL)";
    if (kit.family == "zimage") return "Z-Image Fun ControlNet Union";
    if (kit.family == "qwen") return "Qwen-Image 2.1 Fun ControlNet Union";
    if (kit.family == "moss") return "MOSS Color/Depth Control";
    if (kit.family == "krea2") return "Krea 2 Depth Control";
    return "ControlNet";
}

Json kit_public(const catalog::Preset& preset, const catalog::InstalledMap& installed,
                const catalog::NodeTypes& node_types, const std::optional<std::filesystem::path>& ckpts_dir) {
    const Kit* kit = kit_for(preset);
    // A null record, unlike an empty one, tells the caller that the family can't be controlled at
    // all.
    if (!kit) return nullptr;
    JsonArray types;
    for (const std::string& t : kit->types) {
        // Null for "reference" and for kits without files. Such a type reports a null file and
        // counts as installed, since there is nothing to download.
        const catalog::File* f = kit->file_for(t);
        types.push_back(JsonObject{{"id", t},
                                   {"label", type_label(t)},
                                   {"file", name_or_null(f)},
                                   {"model_label", _kit_model_label(*kit, t)},
                                   {"installed", !f || file_installed(*f, installed)}});
    }
    JsonArray files;
    for (const catalog::File* f : kit->all_files())
        files.push_back(JsonObject{
            {"name", f->name}, {"folder", f->folder}, {"size", f->size}, {"installed", file_installed(*f, installed)}});
    // Here an empty `node_types` means that the engine has none of the nodes, so the kit's whole
    // list is reported as missing.
    JsonArray missing;
    for (const std::string& n : kit->nodes)
        if (!node_types.contains(n)) missing.push_back(Json(n));
    JsonObject pre, options;
    // A type without a default preprocessor appears in neither map, so a reader must allow for
    // absent keys. A type that has one gets a flag and a list, even if the list is empty.
    for (const std::string& t : kit->types) {
        const Preprocessor* d = default_preprocessor(t);
        if (!d) continue;
        pre[t] = node_types.contains(d->cls);
        JsonArray list;
        if (const auto* opts = options_for(t))
            for (const PreprocessorOption& o : *opts)
                if (node_types.contains(o.cls))
                    list.push_back(JsonObject{{"id", o.cls},
                                              {"label", o.label},
                                              {"installed", preprocessor_missing_files(o.cls, ckpts_dir).empty()},
                                              {"size", preprocessor_size(o.cls)}});
        options[t] = std::move(list);
    }
    return JsonObject{{"method", kit->method},
                      {"types", std::move(types)},
                      {"files", std::move(files)},
                      {"missing_nodes", std::move(missing)},
                      {"node_pack", kit->node_pack ? Json(*kit->node_pack) : Json(nullptr)},
                      {"strength", kit->strength},
                      {"note", kit->note},
                      {"preprocessors", std::move(pre)},
                      {"preprocessor_options", std::move(options)}};
}

}  // namespace velmora::controls
