/*
 * Classifies model files by name alone, without opening them: one function searches for checkpoint
 * hints with a regular expression, the other compares endings.
 */
#include "model_index/model_names.hpp"

#include "core/regex.hpp"
#include <algorithm>
#include <array>
#include <string>

namespace velmora::model_index {

bool _looks_like_checkpoint_name(std::string_view name) {
    // Only ".ckpt" is tied to the end of the name; "wai" must stand as a whole word, so "wai-v1"
    // matches and "kawaii" does not.
    static const Regex CKPT_NAME_RE(
        R"(\.ckpt$|illustrious|noob|pony|sdxl|sd[_ \-]?xl|sd15|v1-5|juggernaut|realvis|dreamshaper|animagine|)"
        R"(\bwai\b|cyberrealistic|epicrealism|hassaku|autismmix)",
        Regex::IGNORECASE);
    try {
        return CKPT_NAME_RE.found(name);
    } catch (const RegexError&) {
        return false;  // not UTF-8: no hint can be read from it
    }
}

bool is_pickle_name(std::string_view name) {
    static constexpr std::array<std::string_view, 5> PICKLE_ENDINGS = {".ckpt", ".pt", ".pth", ".bin", ".torchscript"};
    std::string lower(name);
    // Lowers only A to Z, so the bytes of non-ASCII characters stay untouched.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); });
    for (const auto e : PICKLE_ENDINGS)
        if (lower.ends_with(e)) return true;
    return false;
}

}  // namespace velmora::model_index
