// POST /api/catalog/install and /api/catalog/styles: the files a built-in
// model (in one build) or its style LoRAs still need, handed to the download
// queue, answered at once with the queue's list.
#include "catalog/presets.hpp"
#include "catalog/routes/routes_internal.hpp"
#include "config/settings.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "downloads/downloads.hpp"
#include "net/http_error.hpp"
#include "net/validate.hpp"
#include "workflows/registry/registry.hpp"

#include <algorithm>

namespace velmora::catalog::detail {
namespace {

// A missing id, one that is not text and an unknown one all end in the same refusal. The result
// refers to the shared preset table, so it stays usable across the handlers' waits.
const Preset& find_preset(const JsonObject& body) {
    const Json* id = body.if_contains("preset");
    if (id && id->is_string()) {
        const auto it = PRESET_BY_ID().find(std::string_view(id->get_string()));
        if (it != PRESET_BY_ID().end()) return *it->second;
    }
    throw net::HttpError(UNKNOWN_MODEL);
}

// An absent or unknown variant id is not refused; it selects the first build. Every preset
// therefore needs at least one variant.
const Variant& find_variant(const Preset& p, const JsonObject& body) {
    const Json* id = body.if_contains("variant");
    for (const Variant& v : p.variants)
        if (id && id->is_string() && v.id == id->get_string()) return v;
    return p.variants[0];
}

// Aliases are compared as they stand, so they must be lower-case base names like the entries of
// have.
bool any_installed(const NameSet& aliases, const NameSet& have) {
    return std::any_of(aliases.begin(), aliases.end(),
                       [&](const std::string& a) { return have.contains(a); });
}

}  // namespace

}  // namespace velmora::catalog::detail

namespace velmora::catalog {

std::vector<File> files_to_install(const Preset& p, const Variant& variant, const InstalledMap& installed,
                                   const workflows::PresetState& st, bool styles) {
    // The files to fetch in this order, leaving out those installed.
    const NameSet have = detail::have_names(installed);
    std::vector<File> files;
    // Every candidate passes through this check, and the order of the calls below becomes the
    // order of the queue.
    const auto want = [&](const File& f) {
        if (!detail::is_installed(f, have)) files.push_back(f);
    };
    want(variant.main);
    if (p.loader == "unet") {
        // A text encoder found in the preset's state settles the matter, even if the first listed
        // file itself is absent. With an encoder but no VAE, the result is the main file, then
        // vaes[0].
        if (!st.te && !p.text_encoders.empty()) want(p.text_encoders[0]);
        if (!st.vae && !p.vaes.empty()) want(p.vaes[0]);
    }
    if (styles)
        for (const File& f : p.style_loras) want(f);
    // Added whether or not styles were asked for. The LoRA may be installed under any one of
    // several names, so the aliases are tested before its own file name.
    if (p.family == "krea2" && !detail::any_installed(KREA2_STYLE_REF_ALIASES(), have))
        want(KREA2_STYLE_REF_LORA());
    if (p.family == "moss" && !detail::any_installed(MOSS_EDIT_LORA_ALIASES(), have)) want(MOSS_EDIT_LORA());
    return files;
}

}  // namespace velmora::catalog

namespace velmora::catalog::detail {

RouteResult catalog_install(net::Request& req, const CatalogRoutesDeps& d) {
    net::Validator v(req);
    const JsonObject body = v.json_object();
    v.check();
    const Preset& p = find_preset(body);
    const Variant& variant = find_variant(p, body);
    const InstalledMap installed = co_await d.workflows._installed();
    // Gets the same installed map that files_to_install reads below, so the state and the file
    // list rest on one snapshot.
    const workflows::PresetState st = co_await d.workflows.preset_state(p, &installed);

    const Json* styles = body.if_contains("styles");
    const std::vector<File> files = files_to_install(p, variant, installed, st, styles && truthy(*styles));
    // Checked before the queue is touched, so a refusal leaves nothing half queued. The test looks
    // at the chosen build itself, not at the list of files to fetch.
    if (variant.main.gated && d.settings.hf_token.empty()) throw net::HttpError(GATED_WITHOUT_TOKEN);
    d.downloads.add(files, p.id);
    co_return downloads_answer(d);
}

// Needs no installed map: the selected style LoRAs go to the queue whether or not they are
// present. Names must match exactly, including case, and unknown ones are ignored.
RouteResult catalog_styles(net::Request& req, const CatalogRoutesDeps& d) {
    net::Validator v(req);
    const JsonObject body = v.json_object();
    v.check();
    const Preset& p = find_preset(body);
    // `names` set: the style LoRAs of exactly these file names; otherwise all.
    std::optional<std::vector<std::string>> wanted;
    if (const Json* names = body.if_contains("names"); names && truthy(*names)) {
        if (!names->is_array()) throw net::HttpError(NAMES_NOT_A_LIST);
        wanted = texts_of(names->get_array());
    }
    std::vector<File> files;
    for (const File& f : p.style_loras)
        if (!wanted || std::find(wanted->begin(), wanted->end(), f.name) != wanted->end()) files.push_back(f);
    // The suffix gives style downloads a label apart from the model's own: preset "x" queues them
    // under "x:styles", while catalog_install uses "x".
    d.downloads.add(files, p.id + ":styles");
    co_return downloads_answer(d);
}

}  // namespace velmora::catalog::detail
