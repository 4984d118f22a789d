/*
 * Turns a declared refusal into the strings its answer carries: the code, the params keys and the
 * filled-in text. param_keys() and text() both scan `detail` with walk(), so the nth key and the
 * nth piece of data belong to the same placeholder. No state is kept between calls.
 */
#include "net/refusal.hpp"

#include <cctype>

namespace velmora::net {
namespace {

// Bytes from 0x80 up count as word characters, so UTF-8 letters outside ASCII stay whole in a key.
bool word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80;
}

// Each "<...>" of `pattern` in turn: `piece` gets the text before it, then
// `slot` its words; the text after the last goes to `piece` too.
template <class Piece, class Slot>
void walk(std::string_view pattern, Piece piece, Slot slot) {
    while (true) {
        const auto open = pattern.find('<');
        const auto close = open == std::string_view::npos ? open : pattern.find('>', open);
        // Ends the walk; a "<" that is never closed stays in this last piece as plain text.
        if (close == std::string_view::npos) return piece(pattern);
        piece(pattern.substr(0, open));
        slot(pattern.substr(open + 1, close - open - 1));
        pattern.remove_prefix(close + 1);
    }
}

}  // namespace

std::string param_key(std::string_view placeholder) {
    if (const auto comma = placeholder.find(','); comma != std::string_view::npos)
        placeholder = placeholder.substr(0, comma);
    if (placeholder.starts_with("the ")) placeholder.remove_prefix(4);
    std::string out;
    for (std::size_t i = 0; i < placeholder.size(); ++i) {
        const char c = placeholder[i];
        // "the download's error" has lost "the " by now; skipping "'s" here leaves the blank to
        // give the single "_" of "download_error".
        if (c == '\'' && placeholder.substr(i + 1).starts_with('s')) {
            ++i;
            continue;
        }
        if (word_char(c)) {
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!out.empty() && out.back() != '_') {
            out += '_';
        }
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out;
}

std::string Refusal::code() const {
    std::string out(name);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::vector<std::string> Refusal::param_keys() const {
    std::vector<std::string> keys;
    walk(
        detail, [](std::string_view) {}, [&](std::string_view words) { keys.push_back(param_key(words)); });
    return keys;
}

std::string Refusal::text(std::initializer_list<std::string_view> data) const {
    std::string out;
    auto next = data.begin();
    walk(
        detail, [&](std::string_view piece) { out.append(piece); },
        [&](std::string_view) {
            // With too few data the remaining placeholders become empty text; surplus data is
            // ignored.
            if (next != data.end()) out.append(*next++);
        });
    return out;
}

}  // namespace velmora::net
