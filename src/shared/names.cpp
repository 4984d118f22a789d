/*
 * Checks names in one forward pass, without copying text. is_tile_key cuts at the first colon, has
 * is_doc_name judge the left part through ids_only, and tests the right part itself.
 * split_tile_key runs that whole check before it cuts, so its callers need not.
 */
#include "shared/names.hpp"

#include "shared/errors.hpp"

namespace velmora::shared {
namespace {

constexpr std::size_t ID_MAX = 16;
constexpr std::size_t TILE_NAME_MAX = 80;

bool id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool tile_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

// Reads "~ID" groups from the start of `rest`, at most `max_ids` of them;
// true when they make up all of `rest`.
bool ids_only(std::string_view rest, int max_ids) {
    int ids = 0;
    while (!rest.empty()) {
        if (ids == max_ids || rest.front() != '~') return false;
        rest.remove_prefix(1);
        // The count may go one past ID_MAX: of 20 valid characters it takes 17, enough to refuse
        // the group without reading on.
        std::size_t n = 0;
        while (n < rest.size() && n <= ID_MAX && id_char(rest[n])) ++n;
        if (n == 0 || n > ID_MAX) return false;
        rest.remove_prefix(n);
        ++ids;
    }
    return true;
}

}  // namespace

bool is_doc_name(std::string_view s) {
    if (s.starts_with("canvas")) return ids_only(s.substr(6), 1);
    if (s.starts_with("uv")) return ids_only(s.substr(2), 2);
    return false;
}

bool is_tile_key(std::string_view key) {
    // A second colon ends up in the name, where tile_name_char refuses it.
    const auto colon = key.find(':');
    if (colon == std::string_view::npos || !is_doc_name(key.substr(0, colon))) return false;
    const std::string_view name = key.substr(colon + 1);
    if (name.empty() || name.size() > TILE_NAME_MAX || name == "." || name == "..") return false;
    for (const char c : name)
        if (!tile_name_char(c)) return false;
    return true;
}

// Both views point into the text behind `key`, which must outlive them.
std::pair<std::string_view, std::string_view> split_tile_key(std::string_view key) {
    if (!is_tile_key(key)) throw InvalidArgument("bad tile key");
    const auto colon = key.find(':');
    return {key.substr(0, colon), key.substr(colon + 1)};
}

}  // namespace velmora::shared
