// POST /api/prompt/describe: one picture (an upload, a library item, a data
// address or a public web address) described by the local model as an
// image-generation prompt.
#include "prompt/routes/routes_internal.hpp"

#include "comfy/client/client.hpp"
#include "core/base64.hpp"
#include "core/ids.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "library/library.hpp"
#include "library/url_fetch.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"
#include "net/validate.hpp"
#include "prompt/routes/refusals.hpp"
#include "workflows/apply/apply.hpp"

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace velmora::prompt::detail {

namespace {

// The file is read in a blocking task so the event loop stays free. The lambda may capture by
// reference because this coroutine waits for it, keeping `deps` and `id` alive.
boost::asio::awaitable<std::string> library_picture(const PromptDeps& deps, const std::string& id) {
    co_return co_await net::run_blocking([&]() -> std::string {
        const auto path = deps.library.path(id);
        std::error_code ec;
        // With the `ec` overload a failed file check returns false instead of throwing, so an
        // unknown id, a vanished file and a directory all end in the same 404.
        if (!path || !std::filesystem::is_regular_file(*path, ec)) throw net::HttpError(NOT_IN_LIBRARY);
        std::ifstream in(*path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    });
}

boost::asio::awaitable<std::string> web_picture(const PromptDeps& deps, const std::string& url) {
    library::UrlFetchOptions opts;
    opts.checks = deps.checks;
    opts.timeout = deps.limits.fetch;
    // Turns an error status of the remote site into this route's own refusal: a 404 there is
    // answered as IMAGE_LOAD_FAILED with "404" as its parameter.
    opts.check_status = [](int status) {
        if (status >= 400) throw net::HttpError(IMAGE_LOAD_FAILED, {std::to_string(status)});
    };
    co_return (co_await library::fetch_url(deps.http, url, opts)).body;
}

// The picture's bytes by the request's form; refusals as HttpError.
boost::asio::awaitable<std::string> picture_bytes(net::Request& req, const PromptDeps& deps) {
    const auto type = req.header("Content-Type");
    if (type && type->find("multipart/form-data") != std::string::npos) {
        net::MultipartLimits limits;
        limits.spool_threshold = std::numeric_limits<std::size_t>::max();  // the body is in memory already
        const net::Form form = co_await req.form(limits);
        const net::FormPart* part = form.get("file");
        // A plain text field named "file" is refused like a missing one; the part has to be an
        // actual file.
        if (!part || !part->is_file()) throw net::HttpError(NO_IMAGE_FILE);
        co_return part->data;
    }
    JsonObject body;
    // Malformed JSON and valid JSON of another type, such as a list, meet in one handler and are
    // reported as the same validation error on "body".
    try {
        Json parsed = parse(req.body());
        if (!parsed.is_object()) throw JsonError("not an object");
        body = std::move(parsed.get_object());
    } catch (const JsonError&) {
        net::Validator v(req);
        v.fail(JsonArray{"body"}, "Input should be a valid dictionary", "dict_type");
        v.check();
    }
    // A non-empty library id decides the source: if it is not found the request fails, and "url"
    // is not tried instead.
    if (const std::string id = py_strip(text_field(body, "library_id")); !id.empty())
        co_return co_await library_picture(deps, id);
    const std::string url = py_strip(text_field(body, "url"));
    if (url.starts_with("data:image/")) {
        // Only what follows the first comma is decoded: "data:image/png;base64,AAAA" decodes
        // "AAAA". Without a comma the result is empty, which `prompt_describe` refuses as
        // EMPTY_IMAGE.
        const auto comma = url.find(',');
        co_return comma == std::string::npos ? std::string()
                                             : base64_decode(std::string_view(url).substr(comma + 1));
    }
    if (url.starts_with("http://") || url.starts_with("https://")) co_return co_await web_picture(deps, url);
    throw net::HttpError(NO_IMAGE_GIVEN);
}

}  // namespace

RouteResult prompt_describe(net::Request& req, const PromptDeps& deps) {
    // Readiness comes before the picture, so nothing is downloaded or decoded for a model that
    // cannot run.
    std::string te = require_ready(co_await _local_vl(deps));
    std::string raw = co_await picture_bytes(req, deps);
    if (raw.empty()) throw net::HttpError(EMPTY_IMAGE);
    // Optional rather than a plain string, so that an exception with an empty message still counts
    // as a failure.
    std::optional<std::string> failure;
    // Picture conversion runs off the event loop. Its exceptions are carried out through `failure`
    // and become a 400 with the reason, since an unreadable picture is the request's fault and not
    // a server error.
    std::string jpeg = co_await net::run_blocking([&]() -> std::string {
        try {
            return _prepare_describe_jpeg(std::move(raw));
        } catch (const std::exception& e) {
            failure = e.what();
            return {};
        }
    });
    if (failure) throw net::HttpError(IMAGE_UNREADABLE, {*failure});
    std::string text = co_await describe_picture(deps, te, std::move(jpeg));
    // A run that ends without an error can still give no text, so the answer is checked separately
    // and refused instead of sent as an empty prompt.
    if (text.empty()) throw net::HttpError(NO_DESCRIPTION);
    co_return net::Response::json(JsonObject{{"text", std::move(text)}, {"model", std::move(te)}});
}

}  // namespace velmora::prompt::detail
