/*
 * Defines the two update events as documents whose schemas come from lambdas, and builds the JSON
 * messages sent for them. Both builders take the type string from their document, so the
 * documented name and the sent one cannot drift apart.
 */
#include "updater/events.hpp"

#include "updater/update_manager.hpp"

namespace velmora::updater {

using namespace net::schema;

namespace {

// Why the studio freezes; an update is the only reason.
constexpr std::string_view FREEZE_REASON = "update";

}  // namespace

const net::EventDoc UPDATE_EVENT{
    "update", [] {
        return net::EventSchema{"The update status changed", {{"update", update_status_schema(), true}}};
    }};

const net::EventDoc FREEZE_EVENT{"velmora:freeze", [] {
                                     return net::EventSchema{
                                         "The studio is about to stop for an update: pages stop sending",
                                         {{"reason", one_of({FREEZE_REASON}), true}}};
                                 }};

Json update_event(JsonObject status) {
    JsonObject event;
    event["type"] = UPDATE_EVENT.type;
    event["update"] = std::move(status);
    return event;
}

Json freeze_event() {
    // The schema admits FREEZE_REASON alone, so the message must carry that value.
    return JsonObject{{"type", FREEZE_EVENT.type}, {"reason", FREEZE_REASON}};
}

}  // namespace velmora::updater
