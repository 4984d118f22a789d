// The API description's schema of the update status (UpdateManager::status()),
// which the update routes answer and the "update" event carries.
#pragma once

#include "core/json.hpp"

namespace velmora::updater {

Json status_schema();

}  // namespace velmora::updater
