// The event the download queue sends as its downloads move on.
#pragma once

#include "core/json.hpp"
#include "net/event_doc.hpp"

namespace velmora::downloads {

extern const net::EventDoc MODEL_DOWNLOAD_EVENT;
// {"type": "model_download", "downloads", "final"}: `downloads` is the
// queue's public records; `final` once the queue has run empty.
Json model_download_event(JsonArray downloads, bool final);

}  // namespace velmora::downloads
