// Rules on model file names shared by the upload and the custom link routes.
#pragma once

#include <string_view>

namespace velmora::model_index {

// Whether the name hints at a whole checkpoint (_CKPT_NAME_RE, any case).
bool _looks_like_checkpoint_name(std::string_view name);

// Whether the file is pickle-based (.ckpt, .pt, .pth, .bin, .torchscript,
// any case): the engine runs code from such a file when it loads it.
bool is_pickle_name(std::string_view name);

}  // namespace velmora::model_index
