// Private to the route sources: the handlers, one per route.
#pragma once

#include "library/routes/routes.hpp"

#include <boost/asio/awaitable.hpp>

namespace velmora::library::detail {

using net::RouteResult;

// The handlers are coroutines that use req and deps after suspending, so both must outlive the
// returned result.
RouteResult library(net::Request& req, const LibraryRoutesDeps& deps);
RouteResult library_item(net::Request& req, const LibraryRoutesDeps& deps);
RouteResult library_image(net::Request& req, const LibraryRoutesDeps& deps);
RouteResult library_mask(net::Request& req, const LibraryRoutesDeps& deps);
RouteResult library_thumb(net::Request& req, const LibraryRoutesDeps& deps);
RouteResult library_patch(net::Request& req, const LibraryRoutesDeps& deps);
RouteResult library_delete(net::Request& req, const LibraryRoutesDeps& deps);
RouteResult library_upload(net::Request& req, const LibraryRoutesDeps& deps);
// Fetches the picture before storing it, so its failures include those of the remote site.
RouteResult library_upload_url(net::Request& req, const LibraryRoutesDeps& deps);
// Picks the entries before answering, but their files are opened only while the answer streams.
RouteResult library_download_zip(net::Request& req, const LibraryRoutesDeps& deps);

}  // namespace velmora::library::detail
