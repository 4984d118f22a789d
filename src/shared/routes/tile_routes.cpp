// Handlers of the tile routes: missing-tile checks, uploads, single tiles and
// the tiles pack.
#include "net/http_error.hpp"
#include "net/loop.hpp"
#include "net/validate.hpp"
#include "shared/pack.hpp"
#include "shared/record.hpp"
#include "shared/routes/refusals.hpp"
#include "shared/routes/route_fields.hpp"
#include "shared/routes/routes_internal.hpp"

namespace velmora::shared::detail {
namespace {

const char* const OCTETS = "application/octet-stream";

// Packs up to this size go out as one body; larger ones are streamed in
// pieces of PACK_PIECE, so the server never holds a whole large pack.
constexpr std::size_t PACK_WHOLE_MAX = 4 * 1024 * 1024;
constexpr std::size_t PACK_PIECE = 1024 * 1024;

asio::awaitable<void> stream_pack(std::shared_ptr<PackBuilder> builder, std::string first,
                                  net::StreamWriter& out) {
    co_await out.write(std::move(first));
    while (!builder->done()) {
        std::string piece = co_await net::run_blocking([&] { return builder->next(PACK_PIECE); });
        co_await out.write(std::move(piece));
    }
}

}  // namespace

RouteResult shared_missing(net::Request& req, const SharedRoutesDeps& d) {
    net::Validator v(req);
    const JsonObject body = v.json_object();
    v.check();
    std::vector<std::string> absent = co_await net::run_blocking([&] {
        // The client is about to save a record naming the tiles it was told
        // are stored: their grace time starts again, so that another save's
        // collection does not take them meanwhile.
        return d.shared.missing(keys_of(member(body, "keys"), MISSING_KEYS_MAX), FoundTiles::refresh_time);
    });
    JsonArray list;
    list.reserve(absent.size());
    for (auto& k : absent) list.emplace_back(std::move(k));
    JsonObject out;
    out["missing"] = std::move(list);
    co_return net::Response::json(out);
}

RouteResult shared_put_tile(net::Request& req, const SharedRoutesDeps& d) {
    const std::string& data = req.body();
    // A body over TILE_MAX was refused with 413 while it was read.
    if (data.empty()) throw net::HttpError(BAD_TILE);
    const std::string& key = req.path_param("key");
    try {
        co_await net::run_blocking([&] { d.shared.put_tile(key, data); });
    } catch (const InvalidArgument&) {
        throw net::HttpError(BAD_TILE_KEY);
    }
    JsonObject out;
    out["ok"] = true;
    co_return net::Response::json(out);
}

RouteResult shared_tiles(net::Request& req, const SharedRoutesDeps& d) {
    net::Validator v(req);
    const JsonObject body = v.json_object();
    v.check();
    std::shared_ptr<PackBuilder> builder;
    std::string first = co_await net::run_blocking([&] {
        builder = std::make_shared<PackBuilder>(d.shared, keys_of(member(body, "keys"), PACK_KEYS_MAX));
        return builder->next(PACK_WHOLE_MAX);
    });
    if (builder->done()) co_return net::Response::bytes(std::move(first), OCTETS);
    // The producer runs once: it hands its first piece over rather than copy it.
    auto producer = [builder, first = std::move(first)](net::StreamWriter& out) mutable {
        return stream_pack(builder, std::move(first), out);
    };
    co_return net::Response::stream(std::move(producer), OCTETS);
}

RouteResult shared_tile(net::Request& req, const SharedRoutesDeps& d) {
    // On the loop: two file tests and no lock.
    std::optional<fs::path> path;
    try {
        path = d.shared.tile(req.path_param("key"));
    } catch (const InvalidArgument&) {
        throw net::HttpError(BAD_TILE_KEY);
    }
    if (!path) throw net::HttpError(NO_SUCH_TILE);
    co_return net::Response::file(*path, OCTETS).header("Cache-Control", "max-age=31536000, immutable");
}

}  // namespace velmora::shared::detail
