// The routes that learn about models from outside: a custom link queued for
// download.
#include "model_index/model_names.hpp"
#include "model_index/routes_internal.hpp"

#include "core/py.hpp"
#include "core/text.hpp"
#include "downloads/custom_link.hpp"
#include "model_index/json_text.hpp"
#include "model_paths/preprocessor_names.hpp"
#include "net/http_error.hpp"

#include <algorithm>

namespace velmora::model_index {

namespace {

// "auto" is a request value only: add_custom_model replaces it with a folder before anything is
// queued.
constexpr std::string_view CUSTOM_KINDS[] = {"auto",        "model_patches",  "checkpoints", "diffusion_models",
                                             "loras",       "text_encoders",  "vae",         "controlnet",
                                             "upscale_models", "embeddings", "preprocessors"};

asio::awaitable<net::Response> add_custom_model(net::Request& req, Deps d) {
    const auto body = co_await json_body(req);
    auto kind = text_or_empty(body, "kind");
    if (kind.empty()) kind = "auto";
    if (std::find(std::begin(CUSTOM_KINDS), std::end(CUSTOM_KINDS), kind) == std::end(CUSTOM_KINDS))
        throw net::HttpError(400, "Unknown model kind");
    // A name that is blank after stripping counts as not given.
    std::optional<std::string> name;
    if (!empty_member(body, "name")) {
        auto stripped = py_strip(text_of(body.at("name")));
        if (!stripped.empty()) name = std::move(stripped);
    }
    // Called on the spot, so that `made` can be const while a ValueError still becomes a 422. For
    // "auto" the link is read with diffusion_models as a provisional folder, settled below once
    // the file name is known.
    const auto made = [&] {
        try {
            return downloads::file_from_url(text_or_empty(body, "url"), kind == "auto" ? "diffusion_models" : kind,
                                            name);
        } catch (const ValueError& e) {
            throw net::HttpError(422, e.what());
        }
    }();
    // A pickle-based file runs code when the engine loads it: it must not be
    // open to change on the way.
    if (is_pickle_name(made.name) && !made.url.starts_with("https://"))
        throw net::HttpError(422, "Нужна ссылка https для файлов этого формата");
    // Nothing is downloaded yet, so the name alone decides. The preprocessor test goes first and
    // wins when a name would pass both.
    if (kind == "auto") {
        if (model_paths::is_preprocessor_filename(made.name)) kind = "preprocessors";
        else if (_looks_like_checkpoint_name(made.name)) kind = "checkpoints";
        else kind = "diffusion_models";
    }
    // A preprocessor is stored under its subpath; another kind that differs from the provisional
    // folder gets a new File with the right one; otherwise `made` already fits.
    const auto file = kind == "preprocessors" ? catalog::File{model_paths::preprocessor_subpath(made.name), kind, made.url}
                      : made.folder != kind   ? catalog::File{made.name, kind, made.url}
                                              : made;
    // The key uses the final folder and stored name, so it must come after both are settled. An
    // unknown family id is ignored.
    if (const auto* f = body.if_contains("family"); f && f->is_string() && is_family_id(f->get_string()))
        d->index().set_override(kind + "/" + file.name, std::string(f->get_string()));
    d->queue_downloads({file}, "custom");
    // The answer does not wait for the transfer; it shows the download list after queueing.
    co_return net::Response::json(JsonObject{{"downloads", d->downloads_public()}});
}

constexpr IndexRoute LOOKUP_ROUTES[] = {
    {"POST", "/api/models/custom", "add_custom_model", add_custom_model},
};

}  // namespace

std::span<const IndexRoute> lookup_routes() { return LOOKUP_ROUTES; }

}  // namespace velmora::model_index
