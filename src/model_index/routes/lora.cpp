// The LoRA note and preview routes of the model manager.
#include "model_index/preview_picture.hpp"
#include "model_index/routes/refusals.hpp"
#include "model_index/routes/routes_internal.hpp"
#include "net/body_refusals.hpp"

#include "core/is_file.hpp"
#include "image/image_decode.hpp"
#include "model_index/json_text.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"
#include "net/validate.hpp"

namespace velmora::model_index::detail {

namespace fs = std::filesystem;

namespace {

// LoRA routes take the name inside the folder, while the index is keyed by folder and name:
// "a.safetensors" is looked up as "loras/a.safetensors". The result tests false when there is no
// such record.
Record lora_record(const ModelIndex& index, const std::string& name) {
    return index.find("loras/" + name);
}

// First step of both preview routes. They take the name from the query because the body of the
// upload is the picture itself.
std::string required_name(net::Request& req) {
    net::Validator v(req);
    auto name = v.require_query("name");
    v.check();
    return name;
}

}  // namespace

RouteResult lora_note(net::Request& req, const Deps& d) {
    net::Validator v(req);
    const auto body = v.json_object();
    v.check();
    const auto name = text_or_empty(body, "name");
    auto& index = d.index;
    if (!lora_record(index, name)) throw net::HttpError(NO_SUCH_LORA);
    // Stays nullopt unless an array is sent, which leaves the stored words as they are. An empty
    // array is a value of its own and reaches set_note as an empty list.
    std::optional<std::vector<std::string>> triggers;
    if (const auto* t = body.if_contains("triggers"); t && t->is_array()) {
        triggers.emplace();
        for (const auto& w : t->get_array()) triggers->push_back(text_of(w));
    }
    std::optional<std::string> description;
    if (const auto* t = body.if_contains("description"); t && t->is_string())
        description = std::string(t->get_string());
    // set_note takes the bare LoRA name, not the key with "loras/" that find needs.
    co_await net::run_blocking([&] { index.set_note(name, triggers, description); });
    co_return net::Response::json(index.public_(*lora_record(index, name)));
}

RouteResult lora_set_preview(net::Request& req, const Deps& d) {
    const auto name = required_name(req);
    auto& index = d.index;
    const auto m = lora_record(index, name);
    if (!m) throw net::HttpError(NO_SUCH_LORA);
    // Refused by size before any decoding starts. The registration of this route gives the same
    // limit as max_body.
    if (req.body_size() > MAX_PREVIEW_BODY) throw net::HttpError(net::BODY_TOO_LARGE);
    try {
        co_await net::run_blocking([&] { save_preview(req.body(), preview_path(m->path), true); });
    } catch (const image::ImageError& e) {
        throw net::HttpError(NOT_A_PICTURE, {e.what()});
    } catch (const fs::filesystem_error& e) {
        throw net::HttpError(NOT_A_PICTURE, {e.what()});
    }
    // Reached only after the picture was saved, so a failed upload does not report a changed
    // preview to the index.
    index.preview_changed(*m);
    co_return net::Response::json(index.public_(*m));
}

RouteResult lora_preview(net::Request& req, const Deps& d) {
    const auto name = required_name(req);
    const auto m = lora_record(d.index, name);
    if (!m || !m->preview || m->preview->empty()) throw net::HttpError(NO_PREVIEW);
    // The record holds the picture's name relative to the model's own folder: for
    // sub/a.safetensors with preview a.jpg this gives sub/a.jpg.
    const auto file = fs::path(m->path).parent_path() / *m->preview;
    // The picture may have been deleted since the index noted it, so the disk is asked before the
    // file is answered.
    const bool present = co_await net::run_blocking([&] { return is_file(file); });
    if (!present) throw net::HttpError(NO_PREVIEW);
    // Browsers may reuse the picture for an hour (3600 seconds), so a replaced preview can show
    // late under an unchanged address.
    co_return net::Response::file(file).header("Cache-Control", "max-age=3600");
}

}  // namespace velmora::model_index::detail
