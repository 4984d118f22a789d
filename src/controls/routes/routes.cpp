/*
 * Serves the control routes: a preview of a preprocessor's result, and installs of preprocessor
 * weights, ControlNet models and node packs. A preview picks the node, prepares the picture and
 * returns a stored result if there is one; otherwise it waits for missing weights, uploads the
 * picture, runs a small graph and stores the outcome. The two weight installs only queue downloads
 * and answer with the queue, while a node pack install is awaited to its end. File work goes
 * through net::run_blocking, which keeps it off the event loop.
 */
#include "controls/routes/routes_internal.hpp"

#include "downloads/downloads.hpp"

#include "catalog/presets.hpp"
#include "comfy/client/client.hpp"
#include "comfy/client/refusals.hpp"
#include "config/settings.hpp"
#include "controls/cache.hpp"
#include "controls/kits.hpp"
#include "controls/preprocessors.hpp"
#include "controls/refs.hpp"
#include "controls/refusals.hpp"
#include "controls/routes/node_packs.hpp"
#include "controls/routes/preview_input.hpp"
#include "controls/routes/refusals.hpp"
#include "core/base64.hpp"
#include "core/py.hpp"
#include "core/read_file.hpp"
#include "core/text.hpp"
#include "downloads/download.hpp"
#include "library/library.hpp"
#include "model_paths/hub_cache.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"
#include "net/validate.hpp"
#include "workflows/registry/registry.hpp"

#include <algorithm>

namespace velmora::controls {
namespace {

namespace fs = std::filesystem;

// A member read as text: missing, null, false, 0 or empty give "".
std::string member_text(const JsonObject& body, std::string_view key) {
    // A value of another type is turned into text and not refused: the number 5 reads as "5" and
    // fails later, as an unknown type or class.
    const Json* v = body.if_contains(key);
    if (!v || !truthy(*v)) return {};
    return v->is_string() ? std::string(v->get_string()) : py_str(*v);
}

std::string data_url(std::string_view png) {
    return "data:image/png;base64," + base64_encode(png);
}

std::string inline_picture(const std::string& image_data) {
    // Base64 has no comma, so the first one can only end a data URL's prefix:
    // "data:image/png;base64,iVBO" is decoded from "iVBO", and text without a comma is decoded
    // whole.
    const std::size_t comma = image_data.find(',');
    try {
        return base64_decode(comma == std::string::npos ? std::string_view(image_data)
                                                        : std::string_view(image_data).substr(comma + 1));
    } catch (const std::invalid_argument&) {
        throw net::HttpError(NOT_BASE64);
    }
}

// The weight folder: the engine's folder map (the client's kept copy when
// offline), else the studio-run engine's own folder.
asio::awaitable<std::optional<fs::path>> weight_folder(const ControlRoutesDeps& d) {
    const auto folders = co_await d.comfy.folder_paths();
    if (auto dir = model_paths::preprocessors_dir(folders.get())) co_return dir;
    if (d.settings.comfy_managed)
        co_return d.settings.comfy_dir() / "ComfyUI" / "custom_nodes" / "comfyui_controlnet_aux" / "ckpts";
    // Without a folder, preprocessor_missing_files reports all of a class's listed files as
    // missing.
    co_return std::nullopt;
}

}  // namespace

namespace detail {

RouteResult control_preview(net::Request& req, const ControlRoutesDeps& d) {
    net::Validator v(req);
    const JsonObject body = v.json_object();
    v.check();
    const std::string ctype = member_text(body, "type");
    const std::string chosen = py_strip(member_text(body, "preprocessor"));

    comfy::ComfyClient& comfy = d.comfy;
    // Checked before the cache lookup, so a stored preview is not served while the engine is
    // offline: the cache key includes the class, and that choice depends on what the engine lists.
    if (!comfy.online()) throw net::HttpError(comfy::ENGINE_NOT_CONNECTED);
    const auto info = co_await comfy.object_info();
    // A set is passed on in every case. If the engine's answer is no object the set stays empty,
    // no class counts as available, and the request ends in NO_PREPROCESSOR.
    catalog::NodeTypes node_types;
    if (const JsonObject* classes = info ? info->if_object() : nullptr)
        for (const auto& e : *classes) node_types.emplace(e.key());
    const auto pre = resolve_preprocessor(ctype, chosen.empty() ? Json(nullptr) : Json(chosen), node_types);
    if (!pre) throw net::HttpError(NO_PREPROCESSOR, {ctype});

    library::Library& lib = d.library;
    const fs::path data_dir = d.settings.data_dir();
    const Preprocessor& chosen_pre = *pre;
    // The picture read, decoded and composed, its key and the cache lookup:
    // one trip to the worker pool, since the inline picture may be large.
    const PreviewPicture prepared = co_await net::run_blocking([&body, &lib, &data_dir, &chosen_pre] {
        const std::string image_data = py_strip(member_text(body, "image_data"));
        // Used only when image_data is empty. The 8 below is the length of "library:", so
        // "library:42" looks up item "42".
        const std::string source = member_text(body, "source");
        std::optional<std::string> bytes;
        if (!image_data.empty()) {
            bytes = inline_picture(image_data);
        } else if (!starts_with(source, "library:")) {
            throw net::HttpError(NO_PREVIEW_PICTURE);
        } else if (const auto path = lib.path(source.substr(8))) {
            bytes = read_regular_file(*path);
        }
        // An item without a path and a file that could not be read both leave `bytes` unset and
        // get the same refusal.
        if (!bytes) throw net::HttpError(PICTURE_NOT_FOUND);
        return prepare_preview(std::move(*bytes), chosen_pre, data_dir);
    });
    // Placed before the weight check, so a stored preview needs neither the weights nor a run of
    // the engine.
    if (prepared.cached)
        co_return net::Response::json(JsonObject{{"image", data_url(*prepared.cached)}, {"cached", true}});
    const std::string& composed = prepared.composed;
    const std::string& img_hash = prepared.image_hash;
    const std::string& cache_key = prepared.cache_key;

    const std::optional<fs::path> ckpts = co_await weight_folder(d);
    // The check stats weight files and lists hub snapshots.
    const std::string& cls = pre->cls;
    const std::vector<catalog::File> missing =
        co_await net::run_blocking([&] { return preprocessor_missing_files(cls, ckpts); });
    if (!missing.empty()) {
        // The files are queued first, then waited for by key. A key is folder and name joined, for
        // example
        // "preprocessors/depth-anything/Depth-Anything-V2-Large/depth_anything_v2_vitl.pth".
        d.downloads.add(missing, "preprocessor:" + pre->cls);
        std::vector<std::string> model_keys;
        for (const catalog::File& f : missing) model_keys.push_back(f.folder + "/" + f.name);
        const std::pair<bool, std::optional<std::string>> waited =
            co_await d.downloads.wait_keys(std::move(model_keys));
        // The second member carries the download's error text; the word "error" stands in when
        // there is none.
        if (!waited.first)
            throw net::HttpError(PREPROCESSOR_DOWNLOAD_FAILED, {waited.second.value_or("error")});
    }
    // The name depends on the picture's hash alone, so trying several preprocessors on one picture
    // uploads it under one name.
    const std::string uploaded = co_await comfy.upload_image(composed, "velmora_cn_" + img_hash + ".png");
    // ["1", 0] is the first output of the LoadImage node below. The literal inputs are added after
    // it, and a key "image" among them would replace this link; the tables have none.
    JsonObject inputs{{"image", JsonArray{"1", 0}}};
    for (const auto& in : pre->inputs) inputs[in.key()] = in.value();
    // A chain of three: "1" loads the upload, "2" runs the preprocessor on it, and "3" saves the
    // result so that the run has a picture for first_image to find.
    JsonObject graph{
        {"1", JsonObject{{"class_type", "LoadImage"}, {"inputs", JsonObject{{"image", uploaded}}}}},
        {"2", JsonObject{{"class_type", pre->cls}, {"inputs", std::move(inputs)}}},
        {"3", JsonObject{{"class_type", "SaveImage"},
                         {"inputs", JsonObject{{"images", JsonArray{"2", 0}},
                                               {"filename_prefix", "velmora_cn_preview"}}}}}};
    // The 60 seconds do not include the download wait, which is over by now.
    JsonObject hist = co_await comfy.run(std::move(graph), std::chrono::seconds(60));
    const auto png = co_await comfy.first_image(std::move(hist));
    // Tested before the save, so an empty result is refused and not stored for later requests.
    if (!png || png->empty()) throw net::HttpError(NO_OUTPUT);
    // The lambda refers to locals of this coroutine; awaiting it keeps them alive until the save
    // is done.
    co_await net::run_blocking(
        [&data_dir, &cache_key, &png] { _cn_pre_cache_save(data_dir, cache_key, *png); });
    co_return net::Response::json(JsonObject{{"image", data_url(*png)}});
}

RouteResult control_install(net::Request& req, const ControlRoutesDeps& d) {
    net::Validator v(req);
    const JsonObject body = v.json_object();
    v.check();
    // A null preset is treated like a missing one, and an unknown id leaves `preset` null; all of
    // these end in NO_KIT.
    const Json* preset_id = body.if_contains("preset");
    const catalog::Preset* preset = nullptr;
    if (preset_id && !preset_id->is_null()) {
        const std::string id =
            preset_id->is_string() ? std::string(preset_id->get_string()) : py_str(*preset_id);
        if (const auto it = catalog::PRESET_BY_ID().find(id); it != catalog::PRESET_BY_ID().end())
            preset = it->second;
    }
    const Kit* kit = preset ? kit_for(*preset) : nullptr;
    if (!kit) throw net::HttpError(NO_KIT);
    // The whole kit is the default. An absent or empty "types" keeps it, and a list with entries
    // replaces it.
    std::vector<std::string> wanted = kit->types;
    if (const JsonArray* types = get_array(body, "types"); types && !types->empty()) {
        wanted.clear();
        for (const Json& t : *types)
            wanted.push_back(t.is_string() ? std::string(t.get_string()) : py_str(t));
    }
    // Types may share a file, so each file is taken once. A type the kit has no file for is
    // skipped without an error.
    std::vector<catalog::File> files;
    for (const std::string& t : wanted)
        if (const catalog::File* f = kit->file_for(t);
            f && std::find(files.begin(), files.end(), *f) == files.end())
            files.push_back(*f);
    const catalog::InstalledMap installed = co_await d.workflows._installed();
    std::vector<catalog::File> needed;
    for (const catalog::File& f : files) {
        // A copy in a subfolder or in other capitals counts, as everywhere else.
        if (!_resolve_file(f.name, installed_of(installed, f.folder))) needed.push_back(f);
    }
    // Called even when nothing is needed; the answer is the current queue in either case.
    d.downloads.add(needed, "control:" + kit->family);
    co_return net::Response::json(JsonObject{{"downloads", d.downloads.public_()}});
}

RouteResult control_install_preprocessor(net::Request& req, const ControlRoutesDeps& d) {
    net::Validator v(req);
    const JsonObject body = v.json_object();
    v.check();
    std::string cls = py_strip(member_text(body, "preprocessor"));
    // The type counts only when no class is named. No node set is passed, so every class is
    // available and a known type gives its default without asking the engine.
    if (cls.empty())
        if (const std::string t = py_strip(member_text(body, "type")); !t.empty())
            if (const auto pre = resolve_preprocessor(t)) cls = pre->cls;
    // An unknown type also ends here, since it leaves the class empty.
    if (cls.empty()) throw net::HttpError(PREPROCESSOR_REQUIRED);
    const std::optional<fs::path> ckpts = co_await weight_folder(d);
    // A class in neither weight table yields an empty list, so it is answered with "queued" 0 and
    // not refused.
    const std::vector<catalog::File> missing =
        co_await net::run_blocking([&] { return preprocessor_missing_files(cls, ckpts); });
    if (!missing.empty()) d.downloads.add(missing, "preprocessor:" + cls);
    co_return net::Response::json(JsonObject{{"downloads", d.downloads.public_()},
                                             {"queued", static_cast<std::int64_t>(missing.size())}});
}

// Installs a listed node pack; no kit needs one, so the built-in table is
// empty and every pack is unknown.
RouteResult control_install_nodes(net::Request& req, const ControlRoutesDeps& d) {
    net::Validator v(req);
    const JsonObject body = v.json_object();
    v.check();
    const Json* pack = body.if_contains("pack");
    // A missing name becomes the text "None" and goes through the same lookup, so it is refused as
    // unknown unless a pack has that name.
    const std::string name = !pack               ? "None"
                             : pack->is_string() ? std::string(pack->get_string())
                                                 : py_str(*pack);
    const NodePack* found = nullptr;
    // The scan does not stop at a match, so the last of two equal names would win. `found` points
    // into the table, which must stay alive through the install awaited below.
    for (const std::pair<std::string, NodePack>& entry : *d.node_packs)
        if (entry.first == name) found = &entry.second;
    if (!found) throw net::HttpError(UNKNOWN_PACK);
    // Kept in a local because install_node_pack gets only the raw pointer and may suspend while
    // using it.
    const auto folders = co_await d.comfy.folder_paths();
    co_return net::Response::json(co_await install_node_pack(*found, folders.get(), d.git_timeout));
}

}  // namespace detail

void register_control_routes(net::Router& r, const ControlRoutesDeps& deps) {
    // The handlers run long after this function has returned, so they capture the router's held
    // copy by reference and not the `deps` parameter.
    const auto& d = r.hold(deps);
    using namespace net::schema;
    // This route has its own body limit because the picture travels inside the JSON. Base64 turns
    // 3 bytes into 4 characters, so a 64 MiB body holds a picture of at most about 48 MiB.
    r.post(
        "/api/control/preview", [&d](net::Request& req) { return detail::control_preview(req, d); },
        {.name = "control_preview",
         .summary =
             "Run a ControlNet preprocessor on an uploaded/library or canvas image and return a PNG data "
             "URL preview.",
         .max_body = MAX_PREVIEW_BODY,
         .doc = {
             .json = object({{"image_data", str(), false, "the picture as Base64, bare or as a data URL"},
                             {"source", str(), false, "library: and an item id, when image_data is empty"},
                             {"type", str(), false, "the control type key of the unit"},
                             {"preprocessor", str(), false, "the preprocessor node class the user picked"}}),
             .answer = object({{"image", str(), true, "the control map as a PNG data URL"},
                               {"cached", boolean(), false, "true when it came from the preview cache"}}),
             .answers = {comfy::ENGINE_NOT_CONNECTED, NO_PREPROCESSOR, PICTURE_NOT_FOUND, NO_PREVIEW_PICTURE,
                         NOT_BASE64, PICTURE_UNREADABLE, PICTURE_TOO_LARGE, PREPROCESSOR_DOWNLOAD_FAILED,
                         NO_OUTPUT, comfy::ENGINE_ERROR}}});
    r.post("/api/control/install-preprocessor",
           [&d](net::Request& req) { return detail::control_install_preprocessor(req, d); },
           {.name = "control_install_preprocessor",
            .summary = "Queue the weight files a preprocessor still lacks",
            .doc = {.json = object(
                        {{"preprocessor", str(), false, "the preprocessor node class"},
                         {"type", str(), false, "a control type whose default preprocessor to use instead"}}),
                    .answer = object({{"downloads", downloads::queue_schema(), true},
                                      {"queued", integer(), true, "how many files the preprocessor lacks"}}),
                    .answers = {PREPROCESSOR_REQUIRED}}});
    r.post("/api/control/install", [&d](net::Request& req) { return detail::control_install(req, d); },
           {.name = "control_install",
            .summary = "Queue the ControlNet models of a built-in preset's kit that are not installed",
            .doc = {.json = object(
                        {{"preset", str(), true, "a built-in preset id"},
                         {"types", array(str()), false, "control types to install; default: the whole kit"}}),
                    .answer = downloads::queue_answer_schema(),
                    .answers = {NO_KIT, comfy::ENGINE_ERROR}}});
    r.post("/api/control/install-nodes",
           [&d](net::Request& req) { return detail::control_install_nodes(req, d); },
           {.name = "control_install_nodes",
            .summary = "Install a listed engine node pack; none is listed, so every pack is unknown",
            .doc = {.json = object({{"pack", str(), true, "the node pack's name"}}),
                    .answer = object({{"ok", boolean(), true},
                                      {"already", boolean(), false, "the pack was installed before"},
                                      {"restart", boolean(), true, "the engine must restart to load it"}}),
                    .answers = {UNKNOWN_PACK, NO_ENGINE_FOLDER, NODES_NOT_INSTALLED}}});
}

}  // namespace velmora::controls
