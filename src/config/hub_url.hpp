// The model hub's base address.
#pragma once

#include <string>

namespace velmora::config {

// Scheme and host of the model hub, without a trailing "/":
// "https://huggingface.co", or VELMORA_HF_URL when it is set (a test or a
// mirror). Read once, at the first call.
const std::string& hf_base_url();

}  // namespace velmora::config
