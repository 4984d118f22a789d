/*
 * Describes the engine's state-change event for the API and builds its JSON. Both take the type
 * and the state texts from the same constants, so description and event agree.
 */
#include "comfy_manager/events.hpp"

#include <string>

namespace velmora::comfy_manager {

using namespace net::schema;

const net::EventDoc COMFY_SETUP_EVENT{
    "comfy-setup", [] {
        return net::EventSchema{
            "The engine this studio installs and runs itself changed state",
            {{"state", one_of(ENGINE_STATES), true},
             {"detail", str(), true, "what it is doing, for people"},
             {"progress", number(), false,
              "0..1, rounded to " + std::to_string(PROGRESS_PLACES) + " places; only while it is known"}}};
    }};

Json comfy_setup_event(EngineState state, std::string_view detail, std::optional<double> progress) {
    JsonObject event;
    event["type"] = COMFY_SETUP_EVENT.type;
    event["state"] = state_text(state);
    event["detail"] = detail;
    // An unknown progress leaves the key out instead of writing null; 0.0 is a known value and is
    // written.
    if (progress) event["progress"] = *progress;
    return event;
}

}  // namespace velmora::comfy_manager
