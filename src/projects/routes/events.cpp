/*
 * Describes the project events for the API's documentation and builds the JSON objects that are
 * sent for them. Each builder takes its "type" from the matching EventDoc, so the documented name
 * and the sent one cannot drift apart. The other members are written out both in the schema and in
 * the builder, so a change to one needs the same change in the other. The builders keep no state
 * and send nothing; the caller broadcasts what they return.
 */
#include "projects/routes/events.hpp"

#include "shared/record.hpp"
#include "shared/routes/events.hpp"

namespace velmora::projects {

using namespace net::schema;

const net::EventDoc PROJECT_3D_EVENT{
    "project-3d", [] {
        return net::EventSchema{
            "A project's 3D scene state changed",
            {{"id", str(), true, "the project id"},
             {"scene3d", map_of(any()), true, "the scene state as stored after the change"},
             shared::origin_member()}};
    }};

const net::EventDoc PROJECT_OPEN_EVENT{
    "project-open", [] {
        return net::EventSchema{"A project was marked as opened",
                                {{"id", str(), true, "the project id"}, shared::origin_member()}};
    }};

namespace {

// Indexed by the value of ProjectChange, so the order must match the enum: created is 0 and
// restored is 3, which gives "restored". A new enumerator needs its name here at the same
// position, or the lookup reads past the end. The schema below lists its allowed values from the
// same array.
constexpr std::string_view CHANGE_NAMES[] = {"created", "renamed", "deleted", "restored"};

}  // namespace

const net::EventDoc PROJECT_CHANGE_EVENT{
    "project-change", [] {
        return net::EventSchema{
            "A project was created (a duplicate too), renamed, moved to the trash or brought back from it: "
            "the projects and the trash are to be read afresh",
            {{"id", str(), true, "the project id"},
             {"change", one_of(CHANGE_NAMES), true},
             shared::origin_member()}};
    }};

Json project_3d_event(std::string_view pid, const JsonObject& record, std::string_view origin) {
    JsonObject event;
    event["type"] = PROJECT_3D_EVENT.type;
    event["id"] = pid;
    // Takes the one member that listeners need; the rest of the record is not sent.
    event["scene3d"] = shared::member(record, "scene3d");
    event["origin"] = origin;
    return event;
}

Json project_open_event(std::string_view pid, std::string_view origin) {
    JsonObject event;
    event["type"] = PROJECT_OPEN_EVENT.type;
    event["id"] = pid;
    event["origin"] = origin;
    return event;
}

Json project_change_event(std::string_view pid, ProjectChange change, std::string_view origin) {
    JsonObject event;
    event["type"] = PROJECT_CHANGE_EVENT.type;
    event["id"] = pid;
    event["change"] = CHANGE_NAMES[static_cast<std::size_t>(change)];
    event["origin"] = origin;
    return event;
}

}  // namespace velmora::projects
