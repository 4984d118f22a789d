// The API description's schema of a Library item, for the routes that
// answer one.
#pragma once

#include "core/json.hpp"

namespace velmora::library {

// The short form that lists, events and most routes carry; `full` adds the
// stored engine graph that only the item route answers.
Json item_schema(bool full = false);

}  // namespace velmora::library
