/*
 * Declares the installation's progress event with its schema and builds the event itself, taking
 * the type string from the declaration so that the two cannot differ.
 */
#include "fast/events.hpp"

#include "fast/download_schema.hpp"

namespace velmora::fast {

using namespace net::schema;

const net::EventDoc FAST_DOWNLOAD_EVENT{
    "fast_download", [] {
        return net::EventSchema{
            "Progress of fast mode's model installation",
            {{"downloads", downloads_schema(), true},
             {"final", boolean(), true, "true only for the event that ends an installation"}}};
    }};

// Nothing here checks `downloads`: its elements must be Download::to_json() records to meet the
// schema above.
Json fast_download_event(JsonArray downloads, bool final) {
    JsonObject event;
    event["type"] = FAST_DOWNLOAD_EVENT.type;
    event["downloads"] = std::move(downloads);
    event["final"] = final;
    return event;
}

}  // namespace velmora::fast
