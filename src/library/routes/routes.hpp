// The gallery routes: listing, one item, its picture, mask and thumbnail,
// the favourite mark, deletion, upload, upload by URL and the ZIP download.
// Every library call and file check runs on the worker pool.
#pragma once

#include "library/library.hpp"
#include "library/url_fetch.hpp"
#include "net/broadcast.hpp"
#include "net/http_client.hpp"
#include "net/router.hpp"

#include <cstddef>

namespace velmora::library {

// Largest upload body accepted (the form around the picture included);
// bigger bodies are refused with 413 while they are read.
inline constexpr std::size_t MAX_UPLOAD_BODY = 128u << 20;

// Most ids the ZIP download packs.
inline constexpr std::size_t MAX_ZIP_ITEMS = 500;

struct LibraryRoutesDeps {
    Library& library;
    // Queues an event for every connected browser tab; never waits.
    net::BroadcastFn broadcast;
    net::HttpClient& http;
    // The address checks and time limit of upload by URL.
    UrlFetchOptions url_fetch = {};
};

// Adds the ten routes in the route table's order: GET /api/library,
// GET /api/library/{item_id}, POST /api/library/download-zip,
// GET /api/library/{item_id}/image, .../mask, .../thumb,
// PATCH and DELETE /api/library/{item_id}, POST /api/library/upload and
// POST /api/library/upload-url. The router holds a copy of `deps`; what it
// refers to must outlive the router.
void register_library_routes(net::Router& r, const LibraryRoutesDeps& deps);

}  // namespace velmora::library
