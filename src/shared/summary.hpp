// The Document summary: what the start screen shows of a document without
// loading it (frame size, layer count, time of the save, whether it holds
// paint and on which 3D model).
#pragma once

#include "core/json.hpp"

namespace velmora::shared {

// {"w", "h", "layers", "modified", "hasWork", "workModel", "model"} of a
// record. Members of an unexpected kind (a `frame` that is no object, a
// `layers` that is no list, a record that is no object) count as empty.
JsonObject _summarize_doc(const Json& rec);

}  // namespace velmora::shared
