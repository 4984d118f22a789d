#include "config/hub_url.hpp"

#include "platform/paths.hpp"

namespace velmora::config {

const std::string& hf_base_url() {
    static const std::string url = [] {
        std::string value = platform::env_value("VELMORA_HF_URL").value_or("https://huggingface.co");
        while (value.size() > 1 && value.back() == '/') value.pop_back();
        return value;
    }();
    return url;
}

}  // namespace velmora::config
