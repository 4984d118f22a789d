/*
 * Defines the queue's progress event and builds its messages. Both take the type name from
 * MODEL_DOWNLOAD_EVENT, but the member names stand in the schema and in the builder separately, so
 * a change belongs in both.
 */
#include "downloads/events.hpp"

#include "downloads/download.hpp"

namespace velmora::downloads {

using namespace net::schema;

const net::EventDoc MODEL_DOWNLOAD_EVENT{
    "model_download", [] {
        return net::EventSchema{"Progress of the model download queue",
                                {{"downloads", queue_schema(), true},
                                 {"final", boolean(), true, "true once the queue has run empty"}}};
    }};

Json model_download_event(JsonArray downloads, bool final) {
    JsonObject event;
    event["type"] = MODEL_DOWNLOAD_EVENT.type;
    event["downloads"] = std::move(downloads);
    event["final"] = final;
    return event;
}

}  // namespace velmora::downloads
