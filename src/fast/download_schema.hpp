// The API description's schemas of fast mode's installation: the keys of its
// model files, and the files of the running or last installation, as the
// status route answers them and the installation's event carries them.
#pragma once

#include "core/json.hpp"

namespace velmora::fast {

// A key of the model set's files.
Json file_key_schema();
// [Download::to_json(), ...]: the files of the running or last installation.
Json downloads_schema();

}  // namespace velmora::fast
