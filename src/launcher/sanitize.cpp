/*
 * Rewrites engine text for display by running fixed, case-insensitive patterns over repaired
 * UTF-8, then trimming it and adding a hint where memory ran out.
 */
#include "launcher/sanitize.hpp"

#include "core/regex.hpp"
#include "core/text.hpp"
#include "net/url_codec.hpp"

namespace velmora::launcher {
namespace {

const Regex& engine_re() {
    static const Regex re(R"(\bcomfyui\b|\bcomfy\b)", Regex::IGNORECASE);
    return re;
}
const Regex& bracket_tag_re() {
    static const Regex re(R"(\[(?:ComfyUI|Comfy)\]\s*)", Regex::IGNORECASE);
    return re;
}
const Regex& oom_re() {
    static const Regex re("(out of memory|allocation on device|cuda error|not enough memory)",
                          Regex::IGNORECASE);
    return re;
}

}  // namespace

std::string sanitize_engine_text(std::string_view text) {
    if (text.empty()) return "";
    std::string s = valid_utf8(text) ? std::string(text) : net::utf8_replace_invalid(text);
    // Tags go before names; otherwise "[ComfyUI] x" would keep its brackets around the replaced
    // name.
    s = bracket_tag_re().sub([](const Match&) { return std::string(); }, s);
    s = engine_re().sub([](const Match&) { return std::string(ENGINE_NAME_RU); }, s);
    s = py_strip(s);
    // OOM_HINT contains VRAM_MARKER, so a second pass finds it and adds nothing.
    if (oom_re().search(s) && s.find(VRAM_MARKER) == std::string::npos) s += OOM_HINT;
    return s;
}

}  // namespace velmora::launcher
