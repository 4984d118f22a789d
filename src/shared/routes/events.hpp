// The events of the shared store's writes: a document saved or restored, the
// settings record written. Each names the origin the writing request gave,
// so that the tab that wrote can tell its own writes from others'.
#pragma once

#include "core/json.hpp"
#include "net/event_doc.hpp"

#include <cstdint>
#include <string_view>

namespace velmora::shared {

extern const net::EventDoc SHARED_DOC_EVENT;
extern const net::EventDoc SHARED_STATE_EVENT;

// The "origin" member of the events that announce a write, last in each.
net::Field origin_member();

// {"type": "shared-doc", "mode", "rev", "origin"}.
Json shared_doc_event(std::string_view mode, std::int64_t rev, std::string_view origin);
// {"type": "shared-state", "rev", "state", "origin"}.
Json shared_state_event(std::int64_t rev, const JsonObject& state, std::string_view origin);

}  // namespace velmora::shared
