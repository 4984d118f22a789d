// The base addresses of the outside services: the model hub, the community
// model site and the model router service.
#pragma once

#include <string>

namespace velmora::config {

// Scheme and host of the model hub, without a trailing "/":
// "https://huggingface.co", or VELMORA_HF_URL when it is set (a test or a
// mirror). Read once, at the first call.
const std::string& hf_base_url();

// Scheme and host of the community model site, without a trailing "/":
// "https://civitai.com", or VELMORA_CIVITAI_URL when it is set. Read once.
const std::string& civitai_base_url();

// The model router service's API base, without a trailing "/":
// "https://openrouter.ai/api/v1", or VELMORA_OPENROUTER_URL when it is set.
// Read once.
const std::string& openrouter_base_url();

}  // namespace velmora::config
