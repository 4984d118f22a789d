// The routes that learn about models from outside: the metadata lookup by
// content hash and a custom link queued for download.
#include "model_index/model_names.hpp"
#include "model_index/preview_picture.hpp"
#include "model_index/remote_lookup.hpp"
#include "model_index/routes/refusals.hpp"
#include "model_index/routes/routes_internal.hpp"

#include "image/image_decode.hpp"
#include "library/url_fetch.hpp"
#include "net/loop.hpp"
#include "net/validate.hpp"

#include "config/settings.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "downloads/custom_link.hpp"
#include "downloads/download.hpp"
#include "downloads/downloads.hpp"
#include "model_index/json_text.hpp"
#include "model_paths/preprocessor_names.hpp"
#include "net/http_error.hpp"

#include <algorithm>

namespace velmora::model_index::detail {

namespace fs = std::filesystem;

namespace {

// Upper limit for the downloaded picture in bytes, 20 MB; it goes into max_bytes of the fetch
// options.
constexpr std::size_t MAX_PREVIEW_DOWNLOAD = 20'000'000;
constexpr std::chrono::seconds PREVIEW_TIMEOUT{15};

// The host of an http(s) address, lower case; empty for anything else.
std::string host_of(std::string_view url) {
    const auto scheme = url.find("://");
    // Without "://" there is no host to find. The empty result makes preview_fetch_options exempt
    // no host at all.
    if (scheme == std::string_view::npos) return "";
    auto rest = url.substr(scheme + 3);
    // The path, query and fragment go first, because they may hold '@' or ':' of their own.
    // "User@Host:8080/a" becomes "User@Host:8080", then "Host:8080", then "Host", and finally
    // "host".
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // The last '@' ends the user part, so an earlier one inside that part does not count.
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    // A bracketed IPv6 literal contains colons itself, so cutting at the first one would break it.
    if (!rest.starts_with('[')) rest = rest.substr(0, rest.find(':'));
    std::string host(rest);
    // Converts A to Z only, whatever the locale; 'H' (72) becomes 'h' (104).
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); });
    return host;
}

// Public addresses only, except the model site's own host, whose addresses
// (as resolved for this fetch) may be anything.
library::UrlFetchOptions preview_fetch_options(const LookupSites& sites) {
    library::UrlFetchOptions o;
    o.timeout = PREVIEW_TIMEOUT;
    o.max_bytes = MAX_PREVIEW_DOWNLOAD;
    // Shared by the two callbacks below, which outlive this function: resolve fills the list and
    // is_forbidden reads it. It is created per call, so addresses from one lookup do not carry
    // over to the next.
    auto allowed = std::make_shared<std::vector<std::string>>();
    // Resolves as usual and, for the model site's host, also notes the addresses found. This has
    // to happen before is_forbidden is asked about them.
    o.checks.resolve = [allowed, site = host_of(sites.civitai)](const std::string& host, std::uint16_t port) {
        auto addresses = library::resolve_host(host, port);
        // The emptiness test keeps an unusable site address from matching an empty host name.
        if (!site.empty() && host == site)
            allowed->insert(allowed->end(), addresses.begin(), addresses.end());
        return addresses;
    };
    // A noted address passes; for the rest the library's own rule decides.
    o.checks.is_forbidden = [allowed](std::string_view ip) {
        return std::find(allowed->begin(), allowed->end(), ip) == allowed->end() &&
               library::_is_forbidden_ip(ip);
    };
    return o;
}

// Downloads and stores the looked-up picture beside a LoRA; false when
// anything fails.
asio::awaitable<bool> save_lookup_preview(const Deps& d, const ModelInfo& m, std::string url) {
    try {
        // Kept as a local so that the options last until the awaited fetch has finished.
        const auto options = preview_fetch_options(d.lookup_sites);
        auto fetched = co_await library::fetch_url(d.http, std::move(url), options);
        const auto target = preview_path(m.path);
        // Storing the picture is blocking work, so it leaves the event loop. The references
        // captured by the lambda stay valid because this coroutine is suspended until the work is
        // done.
        co_await net::run_blocking([&] { save_preview(std::move(fetched.body), target, false); });
        co_return true;
    } catch (const std::exception&) {
        co_return false;  // no preview: the results are still stored
    }
}

// An empty list becomes nullopt too, so save_lookup_meta is told that there are no trigger words
// to store instead of being handed an empty list.
std::optional<std::vector<std::string>> texts_or_null(const Json& list) {
    if (!list.is_array() || list.get_array().empty()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& v : list.get_array()) out.push_back(text_of(v));
    return out;
}

}  // namespace

// Hashes the file, asks the sites about the hash, stores a preview and the texts if something was
// found, and answers with the result plus the current record. A file no site knows is a normal
// answer with found set to false, not a refusal.
RouteResult lookup_model_meta(net::Request& req, const Deps& d) {
    net::Validator v(req);
    const auto body = v.json_object();
    v.check();
    const auto key = text_or_empty(body, "key");
    auto& index = d.index;
    const Record m = index.find(key);
    if (!m) throw net::HttpError(UNKNOWN_FILE);
    std::string digest;
    // The index can still list a file that is gone or unreadable by now, so hashing has its own
    // refusals. The error code's message is used because what() of a filesystem_error may also
    // contain paths.
    try {
        digest = co_await net::run_blocking([&] { return index.file_sha256(key); });
    } catch (const fs::filesystem_error& e) {
        throw net::HttpError(READ_FAILED, {e.code().message()});
    } catch (const NotFoundError&) {
        throw net::HttpError(UNKNOWN_FILE);
    }
    // An empty setting is passed on as "no token", not as an empty token.
    std::optional<std::string> token;
    if (!d.settings.civitai_token.empty()) token = d.settings.civitai_token;
    auto result = co_await lookup_remote_metadata(d.http, d.lookup_sites, digest, m->name, std::move(token));
    bool preview_saved = false;
    if (result.at("found").as_bool()) {
        const auto& url = result.at("preview_url");
        // Only a LoRA without a picture gets one, so a preview that is already there is not
        // replaced by the lookup.
        if (m->folder == "loras" && (!m->preview || m->preview->empty()) && url.is_string() &&
            !url.get_string().empty()) {
            std::string address(url.get_string());
            preview_saved = co_await save_lookup_preview(d, *m, std::move(address));
        }
        // These refer into result, so result must not change until the save below has finished.
        // The members added to it come after this block.
        const auto& family = result.at("family");
        const auto& description = result.at("description").as_string();
        const auto& recommended = result.at("recommended").as_object();
        // Values that were not found go in as nullopt or nullptr, which keeps "nothing found"
        // apart from an empty value.
        co_await net::run_blocking([&] {
            index.save_lookup_meta(
                key, family.is_string() ? std::optional<std::string>(family.get_string()) : std::nullopt,
                texts_or_null(result.at("triggers")),
                description.empty() ? std::nullopt : std::optional<std::string>(description),
                recommended.empty() ? nullptr : &recommended);
        });
        d.invalidate_workflows();
    }
    // Looked up again because m dates from before the hashing, the network calls and the save.
    const Record now = index.find(key);
    result["sha256"] = digest;
    result["preview_saved"] = preview_saved;
    // A record that left the index meanwhile (a scan without the file) has no form.
    result["model"] = now ? Json(index.public_(*now)) : Json(nullptr);
    co_return net::Response::json(result);
}

RouteResult add_custom_model(net::Request& req, const Deps& d) {
    net::Validator v(req);
    const auto body = v.json_object();
    v.check();
    auto kind = text_or_empty(body, "kind");
    if (kind.empty()) kind = "auto";
    if (std::find(std::begin(CUSTOM_KINDS), std::end(CUSTOM_KINDS), kind) == std::end(CUSTOM_KINDS))
        throw net::HttpError(UNKNOWN_MODEL_KIND);
    std::optional<std::string> name;
    // A name made of whitespace alone counts as not given, and the name is then taken from the
    // link.
    if (!empty_member(body, "name")) {
        auto stripped = py_strip(text_of(body.at("name")));
        if (!stripped.empty()) name = std::move(stripped);
    }
    // A lambda called on the spot, so that made can be const although a bad link or name has to be
    // turned into a 422.
    const auto made = [&] {
        try {
            // For auto, diffusion_models is a provisional folder: the real one is chosen below
            // from the file name, which is known only after this call.
            return downloads::file_from_url(text_or_empty(body, "url"),
                                            kind == "auto" ? "diffusion_models" : kind, name);
        } catch (const ValueError& e) {
            throw net::HttpError::worded(HTTP_LINK_NEEDED, e.what());
        }
    }();
    // A pickle-based file runs code when the engine loads it: it must not be
    // open to change on the way.
    if (is_pickle_name(made.name) && !made.url.starts_with("https://")) throw net::HttpError(HTTPS_NEEDED);
    // The order decides: a name that fits both tests goes to preprocessors, and one that fits
    // neither to diffusion_models.
    if (kind == "auto") {
        if (model_paths::is_preprocessor_filename(made.name))
            kind = "preprocessors";
        else if (_looks_like_checkpoint_name(made.name))
            kind = "checkpoints";
        else
            kind = "diffusion_models";
    }
    // A preprocessor file is stored under a subpath made from its name. Otherwise the entry is
    // rebuilt only if its folder is not the final kind, for example when auto passed
    // diffusion_models above and then settled on checkpoints.
    const auto file = kind == "preprocessors"
                          ? catalog::File{model_paths::preprocessor_subpath(made.name), kind, made.url}
                      : made.folder != kind ? catalog::File{made.name, kind, made.url}
                                            : made;
    // Recorded under the file's final key before the download is queued. An unknown family is
    // ignored here, whereas model_family refuses it.
    if (const auto* f = body.if_contains("family"); f && f->is_string() && is_family_id(f->get_string()))
        co_await net::run_blocking(
            [&] { d.index.set_override(kind + "/" + file.name, std::string(f->get_string())); });
    d.downloads.add({file}, "custom");
    co_return net::Response::json(JsonObject{{"downloads", d.downloads.public_()}});
}

}  // namespace velmora::model_index::detail
