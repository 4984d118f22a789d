// The event the model index sends when its count of files may have changed.
#pragma once

#include "core/json.hpp"
#include "net/event_doc.hpp"

#include <cstddef>

namespace velmora::model_index {

extern const net::EventDoc MODELS_EVENT;
// {"type": "models", "count"}.
Json models_event(std::size_t count);

}  // namespace velmora::model_index
