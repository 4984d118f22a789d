/*
 * Declares three of the channel's messages and builds two of them as JSON. Schema and builder are
 * separate code with no check between them, so a member added to one must be added to the other.
 * The tablet-sync state has a single schema, which the greeting nests as one member and the event
 * of its own spreads over the top level.
 */
#include "app/channel_messages.hpp"

#include "app/events.hpp"
#include "app/status_routes.hpp"
#include "jobs/job_schema.hpp"

namespace velmora::app {
namespace {

using namespace net::schema;

// EventHub::ipad_sync_state().
Json ipad_sync_schema() {
    return object({{"online", boolean(), true, "a client that is not on this PC is connected"},
                   {"projects", array(str()), true,
                    "the distinct projects those clients reported, in code-point order"}});
}

// Throws when the name is missing, so renaming a member of the state fails as the schema is built
// instead of leaving a gap in the description.
const Json& property(const Json& object_schema, std::string_view name) {
    return object_schema.at("properties").at(name);
}

}  // namespace

const net::EventDoc HELLO_EVENT{
    "hello", [] {
        return net::EventSchema{
            "The greeting, always a client's first message: the studio's status, the jobs and the "
            "tablet-sync state",
            {{"status", status_schema(), true, "what GET /api/status answers"},
             {"jobs", array(jobs::job_schema()), true, "every job the studio keeps, newest first"},
             {"ipadSync", ipad_sync_schema(), true}}};
    }};

const net::EventDoc IPAD_SYNC_EVENT{
    "ipad-sync", [] {
        // Takes the members out one by one, because here they stand beside `type` and not inside
        // an ipadSync object.
        const Json state = ipad_sync_schema();
        return net::EventSchema{
            "The tablet-sync state, sent to everyone when a client on another device connects, changes "
            "project or goes",
            {{"online", property(state, "online"), true}, {"projects", property(state, "projects"), true}}};
    }};

const net::EventDoc CLIENT_PROJECT_MESSAGE{
    "client-project", [] {
        return net::EventSchema{
            "The project this page has open; only other devices' reports change the tablet-sync state",
            {{"projectId", nullable(str()), false, "absent, null, not a text or blank: no project"}}};
    }};

Json hello_event(Json status, Json jobs, Json ipad_sync) {
    JsonObject hello;
    hello["type"] = HELLO_EVENT.type;
    hello["status"] = std::move(status);
    hello["jobs"] = std::move(jobs);
    hello["ipadSync"] = std::move(ipad_sync);
    return hello;
}

// Copies whatever members the hub's state has next to `type`, so a new one is sent without a
// change here but still needs declaring above. The state must be an object and have no `type` of
// its own, which would overwrite the event's.
Json ipad_sync_event(const EventHub& hub) {
    JsonObject out;
    out["type"] = IPAD_SYNC_EVENT.type;
    const Json state = hub.ipad_sync_state();
    for (const auto& member : state.get_object()) out[member.key()] = member.value();
    return out;
}

}  // namespace velmora::app
