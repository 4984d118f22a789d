// The one logger of the installed-model service and its routes.
#pragma once

#include "core/log.hpp"

namespace velmora::model_index {

// "velmora.catalog": installed model files are logged with the catalog.
const Logger& index_log();

}  // namespace velmora::model_index
