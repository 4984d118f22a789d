// The event fast mode's installation sends as its files download.
#pragma once

#include "core/json.hpp"
#include "net/event_doc.hpp"

namespace velmora::fast {

extern const net::EventDoc FAST_DOWNLOAD_EVENT;
// {"type": "fast_download", "downloads", "final"}: `final` only for the
// event that ends an installation.
Json fast_download_event(JsonArray downloads, bool final);

}  // namespace velmora::fast
