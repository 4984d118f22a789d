/*
 * Documents the event for a changed model index and builds its message, whose type is read from
 * the documented event so that the two cannot differ.
 */
#include "model_index/events.hpp"

#include <cstdint>

namespace velmora::model_index {

using namespace net::schema;

const net::EventDoc MODELS_EVENT{"models", [] {
                                     return net::EventSchema{
                                         "The model index was rescanned or a model file deleted",
                                         {{"count", integer(), true, "the number of indexed files"}}};
                                 }};

Json models_event(std::size_t count) {
    return JsonObject{{"type", MODELS_EVENT.type}, {"count", std::int64_t(count)}};
}

}  // namespace velmora::model_index
