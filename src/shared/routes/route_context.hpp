// What the shared route handlers share: the event announcement, body reading
// and the conflict answers.
#pragma once

#include "net/json_body.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "shared/routes/routes.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace velmora::shared::detail {

namespace asio = boost::asio;

// Hands `event` to the loop for broadcasting. Called by worker code while it
// still holds the store's lock, right after the write the event announces:
// the loop runs what is posted in order, so events go out in revision order
// and before the writer's own answer.
void announce(const SharedRoutesDeps& d, const asio::any_io_executor& loop, Json event);

using net::json_body;
using net::optional_json_body;

// 409 {"detail": "missing_tiles", "missing": [...]}.
net::Response missing_tiles_answer(const MissingTilesError& e);

asio::awaitable<net::Response> shared_doc(net::Request& req, const SharedRoutesDeps& d);
asio::awaitable<net::Response> shared_put_doc(net::Request& req, const SharedRoutesDeps& d);
asio::awaitable<net::Response> shared_missing(net::Request& req, const SharedRoutesDeps& d);
asio::awaitable<net::Response> shared_put_tile(net::Request& req, const SharedRoutesDeps& d);
asio::awaitable<net::Response> shared_tiles(net::Request& req, const SharedRoutesDeps& d);
asio::awaitable<net::Response> shared_tile(net::Request& req, const SharedRoutesDeps& d);
asio::awaitable<net::Response> shared_backups(net::Request& req, const SharedRoutesDeps& d);
asio::awaitable<net::Response> shared_backup_now(net::Request& req, const SharedRoutesDeps& d);
asio::awaitable<net::Response> shared_restore(net::Request& req, const SharedRoutesDeps& d);
asio::awaitable<net::Response> shared_state(net::Request& req, const SharedRoutesDeps& d);
asio::awaitable<net::Response> shared_put_state(net::Request& req, const SharedRoutesDeps& d);

}  // namespace velmora::shared::detail
