/*
 * Pairs the description of each library event with the function that builds it. The builders read
 * `type` from the same EventDoc that documents the event, so the name sent and the name described
 * cannot drift apart. The schemas use the short item form, without api_prompt.
 */
#include "library/events.hpp"

#include "library/item_schema.hpp"

namespace velmora::library {

using namespace net::schema;

const net::EventDoc ITEM_EVENT{
    "item", [] {
        return net::EventSchema{"A picture was added to the library", {{"item", item_schema(), true}}};
    }};

const net::EventDoc ITEM_UPDATED_EVENT{
    "item_updated", [] {
        return net::EventSchema{"A library item changed (favourite, mask)", {{"item", item_schema(), true}}};
    }};

const net::EventDoc ITEM_DELETED_EVENT{
    "item_deleted", [] {
        return net::EventSchema{"A library item was deleted", {{"id", str(), true, "the item id"}}};
    }};

// The item is moved in as given, without a check against the schema.
Json item_event(JsonObject item) {
    JsonObject event;
    event["type"] = ITEM_EVENT.type;
    event["item"] = std::move(item);
    return event;
}

Json item_updated_event(JsonObject item) {
    JsonObject event;
    event["type"] = ITEM_UPDATED_EVENT.type;
    event["item"] = std::move(item);
    return event;
}

Json item_deleted_event(std::string_view id) {
    return JsonObject{{"type", ITEM_DELETED_EVENT.type}, {"id", id}};
}

}  // namespace velmora::library
