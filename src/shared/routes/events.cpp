/*
 * Describes the two write events for the documentation and builds the events themselves. Each
 * builder takes its type text from the matching description, so the name sent and the name
 * documented cannot differ. The member lists are written twice, though: a member added to a
 * builder must be added to its description as well.
 */
#include "shared/routes/events.hpp"

namespace velmora::shared {

using namespace net::schema;

// Shared by both descriptions, so that the origin is worded alike in each.
net::Field origin_member() {
    return {"origin", described(str(), "the origin the request that caused it gave; may be empty"), true};
}

const net::EventDoc SHARED_DOC_EVENT{"shared-doc", [] {
                                         return net::EventSchema{
                                             "A shared document was saved or restored",
                                             {{"mode", str(), true, "the document name"},
                                              {"rev", integer(), true, "its new revision"},
                                              origin_member()}};
                                     }};

// The state is described as a map of any values: its members are left open here.
const net::EventDoc SHARED_STATE_EVENT{"shared-state", [] {
                                           return net::EventSchema{
                                               "The shared settings record was written",
                                               {{"rev", integer(), true, "its new revision"},
                                                {"state", map_of(any()), true, "the record as written"},
                                                origin_member()}};
                                       }};

Json shared_doc_event(std::string_view mode, std::int64_t rev, std::string_view origin) {
    JsonObject event;
    event["type"] = SHARED_DOC_EVENT.type;
    event["mode"] = mode;
    event["rev"] = rev;
    event["origin"] = origin;
    return event;
}

// Copies `state` into the event, which can therefore outlive the request body it came from.
Json shared_state_event(std::int64_t rev, const JsonObject& state, std::string_view origin) {
    JsonObject event;
    event["type"] = SHARED_STATE_EVENT.type;
    event["rev"] = rev;
    event["state"] = state;
    event["origin"] = origin;
    return event;
}

}  // namespace velmora::shared
