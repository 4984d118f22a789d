/*
 * Describes and builds the four messages that generation jobs send to web clients. Each EventDoc
 * pairs a type name with a function that makes its schema, and the matching builder takes "type"
 * from that same EventDoc, so the documented name and the sent one cannot differ. The other keys
 * are written twice, once in the schema and once in the builder, and nothing here compares them,
 * so a change to one needs the same change in the other.
 */
#include "jobs/events.hpp"

#include "core/py.hpp"
#include "jobs/job.hpp"
#include "jobs/job_schema.hpp"

namespace velmora::jobs {

using namespace net::schema;

const net::EventDoc JOB_EVENT{"job", [] {
                                  return net::EventSchema{
                                      "A job changed: its queue position, progress, results or end",
                                      {{"job", job_schema(), true}}};
                              }};

const net::EventDoc COMFY_EVENT{
    "comfy", [] {
        return net::EventSchema{"The engine's connection state and queue length",
                                {{"online", boolean(), true},
                                 {"queue", integer(), true, "runs waiting or running on the engine"},
                                 {"previews", nullable(boolean()), true, std::string(ENGINE_PREVIEWS_DOC)}}};
    }};

const net::EventDoc PREVIEW_EVENT{
    "preview", [] {
        // The interval in the text comes from PREVIEW_INTERVAL, the constant JobManager::_preview
        // throttles by, so the documentation follows a change of the limit.
        return net::EventSchema{"A live preview of a running job, at most one per job every " +
                                    py_str(Json(PREVIEW_INTERVAL)) + " s; dropped first when a client lags",
                                {{"job_id", str(), true},
                                 {"image", str(), true,
                                  "the picture as a data URL (\"data:image/jpeg;base64,...\"); the channel "
                                  "sends no binary frames"}}};
    }};

const net::EventDoc IDEA_EVENT{
    "idea", [] {
        return net::EventSchema{
            "A fast-mode sketch is ready in the ideas folder",
            {{"job_id", str(), true}, {"id", str(), true, "the idea id: 12 lowercase hexadecimal digits"}}};
    }};

Json job_event(JsonObject job) {
    JsonObject event;
    event["type"] = JOB_EVENT.type;
    event["job"] = std::move(job);
    return event;
}

Json comfy_event(bool online, std::int64_t queue, std::optional<bool> previews) {
    JsonObject event;
    event["type"] = COMFY_EVENT.type;
    event["online"] = online;
    event["queue"] = queue;
    // Three states reach the client: true, false, and null for an unknown command line. The key is
    // present in each case.
    event["previews"] = previews ? Json(*previews) : Json(nullptr);
    return event;
}

Json preview_event(std::string_view job_id, std::string image) {
    JsonObject event;
    event["type"] = PREVIEW_EVENT.type;
    event["job_id"] = job_id;
    event["image"] = std::move(image);
    return event;
}

Json idea_event(std::string_view job_id, std::string_view idea_id) {
    JsonObject event;
    event["type"] = IDEA_EVENT.type;
    event["job_id"] = job_id;
    event["id"] = idea_id;
    return event;
}

}  // namespace velmora::jobs
