// The events the library's changes send to every page: a picture added, an
// item changed, an item deleted. The gallery routes, the job manager and fast
// mode send them.
#pragma once

#include "core/json.hpp"
#include "net/event_doc.hpp"

#include <string_view>

namespace velmora::library {

extern const net::EventDoc ITEM_EVENT;
extern const net::EventDoc ITEM_UPDATED_EVENT;
extern const net::EventDoc ITEM_DELETED_EVENT;

// {"type": "item", "item"}: `item` is the short form the store answers.
Json item_event(JsonObject item);
// {"type": "item_updated", "item"}.
Json item_updated_event(JsonObject item);
// {"type": "item_deleted", "id"}.
Json item_deleted_event(std::string_view id);

}  // namespace velmora::library
