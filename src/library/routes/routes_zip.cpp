// POST /api/library/download-zip: the selected pictures as one stored ZIP,
// streamed file by file in pieces (zip_stream.hpp).
#include "library/routes/routes_internal.hpp"

#include "core/text.hpp"
#include "library/routes/refusals.hpp"
#include "library/routes/zip_stream.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"
#include "net/validate.hpp"

#include <cstdio>

namespace velmora::library::detail {

namespace {

// The entries of the archive: one per cleaned id whose picture exists, in
// order, numbered by the id's position (skipped ids keep their number).
std::vector<ZipSource> _build(Library& library, const std::vector<std::string>& ids) {
    std::vector<ZipSource> entries;
    for (std::size_t n = 0; n < ids.size(); ++n) {
        const auto path = library.path(ids[n]);
        std::error_code ec;
        if (!path || !std::filesystem::is_regular_file(*path, ec)) continue;
        const std::string ext = path->extension().empty() ? ".png" : path->extension().string();
        char number[32];
        std::snprintf(number, sizeof number, "%02zu", n + 1);
        entries.push_back({number + std::string("_velmora_") + ids[n] + ext, *path, std::nullopt});
    }
    return entries;
}

}  // namespace

RouteResult library_download_zip(net::Request& req, const LibraryRoutesDeps& deps) {
    net::Validator v(req);
    const JsonObject body = v.json_object();
    v.check();
    const auto* raw = body.if_contains("ids");
    if (!raw || !raw->is_array() || raw->get_array().empty()) throw net::HttpError(NO_ITEMS_SELECTED);
    std::vector<std::string> ids;
    for (const auto& value : raw->get_array()) {
        if (ids.size() == MAX_ZIP_ITEMS) break;
        if (!value.is_string()) continue;
        std::string id = py_strip(value.get_string());
        if (!id.empty()) ids.push_back(std::move(id));
    }
    if (ids.empty()) throw net::HttpError(NO_ITEMS_SELECTED);

    auto entries = co_await net::run_blocking([&] { return _build(deps.library, ids); });
    if (entries.empty()) throw net::HttpError(NO_FILES_FOUND);
    const std::string disposition =
        "attachment; filename=\"velmora-gallery-" + std::to_string(entries.size()) + ".zip\"";
    co_return net::Response::stream(zip_stream(std::move(entries)), "application/zip")
        .header("Content-Disposition", disposition);
}

}  // namespace velmora::library::detail
