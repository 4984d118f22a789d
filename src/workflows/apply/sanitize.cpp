// Prompt texts as one clean line before they reach the engine.
#include "workflows/apply/apply.hpp"

#include "core/text.hpp"

namespace velmora::apply {
namespace {

// Length of the removed character starting at s[i] (C0 controls other than
// tab, line feed and carriage return; delete; zero-width characters and
// direction marks; the line and paragraph separators; the byte-order mark),
// or 0 when s[i] starts a character that stays.
std::size_t removed_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F) return 1;
    if (i + 2 >= s.size()) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    const auto b2 = static_cast<unsigned char>(s[i + 2]);
    if (b == 0xE2 && b1 == 0x80 && ((b2 >= 0x8B && b2 <= 0x8F) || b2 == 0xA8 || b2 == 0xA9))
        return 3;                                         // U+200B-F, U+2028/9
    if (b == 0xEF && b1 == 0xBB && b2 == 0xBF) return 3;  // U+FEFF
    return 0;
}

// Carriage returns become line feeds (a CR LF pair one line feed), removed
// characters go, and every run of spaces and tabs becomes one space.
std::string normalised(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool blank = false;
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t n = removed_at(text, i)) {
            i += n;
            continue;
        }
        const char c = text[i];
        if (c == ' ' || c == '\t') {
            if (!blank) out.push_back(' ');
            blank = true;
            ++i;
            continue;
        }
        blank = false;
        if (c == '\r') {
            out.push_back('\n');
            i += (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

}  // namespace

std::string sanitize_prompt_text(std::string_view text) {
    const std::string clean = normalised(text);
    std::string out;
    std::size_t start = 0;
    while (start <= clean.size()) {
        std::size_t end = clean.find('\n', start);
        if (end == std::string::npos) end = clean.size();
        const std::string line = py_strip(std::string_view(clean).substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        if (!out.empty())
            out += std::string_view(",.;:!?").find(out.back()) != std::string_view::npos ? " " : ", ";
        out += line;
    }
    return out;
}

}  // namespace velmora::apply
