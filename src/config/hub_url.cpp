/*
 * Gives the base address of each outside service, taken from an environment variable or a built-in
 * default, with trailing slashes cut. Each getter keeps its result in a function static, so later
 * changes to the environment have no effect.
 */
#include "config/hub_url.hpp"

#include "platform/paths.hpp"

namespace velmora::config {

namespace {

std::string base_url(const char* variable, const char* fallback) {
    std::string value = platform::env_value(variable).value_or(fallback);
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    return value;
}

}  // namespace

const std::string& hf_base_url() {
    static const std::string url = base_url("VELMORA_HF_URL", "https://huggingface.co");
    return url;
}

const std::string& civitai_base_url() {
    static const std::string url = base_url("VELMORA_CIVITAI_URL", "https://civitai.com");
    return url;
}

const std::string& openrouter_base_url() {
    static const std::string url = base_url("VELMORA_OPENROUTER_URL", "https://openrouter.ai/api/v1");
    return url;
}

}  // namespace velmora::config
