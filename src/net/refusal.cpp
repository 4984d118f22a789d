#include "net/refusal.hpp"

namespace velmora::net {

bool Refusal::matches(int answer_status, std::string_view text) const {
    if (answer_status != status) return false;
    // The fixed pieces between placeholders, in order: the first starts
    // the text, the last ends it, the others follow one another.
    std::string_view pattern = detail;
    bool first = true;
    while (true) {
        const auto open = pattern.find('<');
        const auto close = open == std::string_view::npos ? open : pattern.find('>', open);
        const std::string_view piece =
            pattern.substr(0, close == std::string_view::npos ? pattern.size() : open);
        if (close == std::string_view::npos) {
            // The last piece: the text ends with it (or is it, without placeholders).
            if (first) return text == piece;
            return text.size() >= piece.size() && text.ends_with(piece);
        }
        if (first) {
            if (!text.starts_with(piece)) return false;
            text.remove_prefix(piece.size());
        } else {
            const auto at = text.find(piece);
            if (at == std::string_view::npos) return false;
            text.remove_prefix(at + piece.size());
        }
        first = false;
        pattern.remove_prefix(close + 1);
    }
}

std::string Refusal::text(std::initializer_list<std::string_view> data) const {
    std::string out;
    auto next = data.begin();
    std::string_view pattern = detail;
    while (true) {
        const auto open = pattern.find('<');
        const auto close = open == std::string_view::npos ? open : pattern.find('>', open);
        if (close == std::string_view::npos) return out.append(pattern);
        out.append(pattern.substr(0, open));
        if (next != data.end()) out.append(*next++);
        pattern.remove_prefix(close + 1);
    }
}

}  // namespace velmora::net
