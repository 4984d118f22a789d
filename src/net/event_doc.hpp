// A message of the event channel, declared once beside the feature that
// makes it, so that the sender and the channel's description (/asyncapi.json)
// read one declaration:
//
//     // library/events.hpp
//     extern const net::EventDoc ITEM_EVENT;
//     Json item_event(JsonObject item);  // every sender calls this
//
// The making function writes "type" first, then the members in the order
// the schema lists them.
#pragma once

#include "net/route_doc.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velmora::net {

// What a message means and carries: a line for people, and its members
// after "type", in the order they are sent.
struct EventSchema {
    std::string summary;
    std::vector<Field> members;
};

struct EventDoc {
    std::string_view type;  // the message's "type"
    // Made when the description is built, so that declarations in different
    // files need no order of initialisation.
    EventSchema (*schema)();
};

}  // namespace velmora::net
