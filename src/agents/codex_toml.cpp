/*
 * Reads TOML one line at a time: a line is tried as a table header, then as a key line, and is
 * otherwise passed over. Cursor does the character-level reading for both attempts, and scan_codex
 * joins the current table's path with each key to tell what the line sets. The resulting ranges
 * are offsets into the scanned text, so without_blocks must be given that same text. Lines are
 * split at line feeds only, which is why normalize_line_ends has to run before the scan.
 */
#include "agents/codex_toml.hpp"

#include "agents/agents.hpp"

#include <optional>

namespace velmora::agents::detail {
namespace {

using KeyPath = std::vector<std::string>;

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Reads line[pos...] as text; every step moves forward.
class Cursor {
public:
    // Keeps a view, so the line must outlive the cursor. A failed read does not move the position
    // back; header_of and key_of therefore each start with a fresh cursor.
    explicit Cursor(std::string_view line) : s_(line) {}
    void skip_blanks() {
        while (pos_ < s_.size() && is_blank(s_[pos_])) ++pos_;
    }
    bool eat(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool at_end() const { return pos_ >= s_.size(); }
    char peek() const { return at_end() ? '\0' : s_[pos_]; }
    // A bare, "basic" or 'literal' key; nullopt when none stands here.
    std::optional<std::string> key() {
        // eat has already taken the opening quote, so quoted starts at the first character of the
        // key.
        if (eat('"')) return quoted('"', true);
        if (eat('\'')) return quoted('\'', false);
        const std::size_t start = pos_;
        while (pos_ < s_.size() && is_bare_key_char(s_[pos_])) ++pos_;
        // An empty bare key is no key, so "[]" and "= 1" are refused, while a quoted empty key
        // comes back as an empty string.
        if (pos_ == start) return std::nullopt;
        return std::string(s_.substr(start, pos_ - start));
    }
    // key ( "." key )*, blanks around the dots.
    std::optional<KeyPath> key_path() {
        KeyPath path;
        for (;;) {
            skip_blanks();
            auto k = key();
            if (!k) return std::nullopt;
            path.push_back(std::move(*k));
            skip_blanks();
            // Without another dot the path is complete: mcp_servers . "velmora" gives the two
            // parts mcp_servers and velmora. After a dot a key must follow, so "a." yields
            // nullopt.
            if (!eat('.')) return path;
        }
    }
    // Only blanks and perhaps a comment are left.
    bool rest_is_comment() {
        skip_blanks();
        return at_end() || peek() == '#';
    }

private:
    std::optional<std::string> quoted(char quote, bool escapes) {
        std::string out;
        while (pos_ < s_.size()) {
            const char c = s_[pos_++];
            if (c == quote) return out;
            // Taking the escaped character here keeps \" from closing the key: "a\"b" reads as
            // a"b. Literal keys pass escapes as false, so their backslashes are ordinary
            // characters.
            if (escapes && c == '\\' && pos_ < s_.size()) {
                // An escaped character stands for itself: enough to tell
                // whether a key spells ours.
                out += s_[pos_++];
                continue;
            }
            out += c;
        }
        // The line ended before the closing quote.
        return std::nullopt;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

struct Header {
    KeyPath path;
    bool array = false;  // [[...]]
};

std::optional<Header> header_of(std::string_view line) {
    Cursor c(line);
    c.skip_blanks();
    if (!c.eat('[')) return std::nullopt;
    Header h;
    // The second bracket must follow the first directly, as TOML requires; in "[ [a]]" the blank
    // makes key_path meet a bracket and fail.
    h.array = c.eat('[');
    auto path = c.key_path();
    if (!path || !c.eat(']')) return std::nullopt;
    if (h.array && !c.eat(']')) return std::nullopt;
    // Text after the bracket rules a header out, so an element line such as ["a"], inside a
    // multi-line array does not start a new table.
    if (!c.rest_is_comment()) return std::nullopt;
    h.path = std::move(*path);
    return h;
}

// The key of a key line ("a.b = ..."); nullopt for anything else.
std::optional<KeyPath> key_of(std::string_view line) {
    Cursor c(line);
    auto path = c.key_path();
    if (!path) return std::nullopt;
    c.skip_blanks();
    // The equals sign is what tells a key line from a line that merely begins with a word or a
    // quoted string.
    if (!c.eat('=')) return std::nullopt;
    return path;
}

// Compares whole parts, and an equal path counts as a match: mcp_servers.velmora.command starts
// with mcp_servers.velmora, but mcp_servers alone does not.
bool starts_with_path(const KeyPath& path, const KeyPath& prefix) {
    if (path.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (path[i] != prefix[i]) return false;
    return true;
}

}  // namespace

CodexScan scan_codex(std::string_view text) {
    const KeyPath ours = {"mcp_servers", std::string(NAME)};
    CodexScan scan;
    KeyPath table;  // the table the current line belongs to
    constexpr std::size_t NONE = std::string_view::npos;
    std::size_t open_at = NONE;  // start of the table of ours being read
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // Steps past the line feed; a last line without one ends at the text's size, which stops
        // the loop. For "a\nb" the lines are [0, 1) and [2, 3), with next at 2 and then 3.
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        if (auto h = header_of(line)) {
            // The open range is closed before this header is tested, so two tables of ours in a
            // row give two separate ranges.
            if (open_at != NONE) {
                scan.blocks.emplace_back(open_at, pos);
                open_at = NONE;
            }
            if (!h->array && h->path == ours) open_at = pos;
            table = h->array ? KeyPath{} : h->path;
        } else if (auto key = key_of(line)) {
            KeyPath full = table;
            full.insert(full.end(), key->begin(), key->end());
            // Only keys that reach our path from outside count. Under [mcp_servers] the key
            // velmora completes the path and sets the flag; under our own table the key command
            // does not, as the table is already ours.
            if (starts_with_path(full, ours) && !starts_with_path(table, ours)) scan.other_form = true;
        }
        pos = next;
    }
    // A table of ours at the end of the text has no later header to close it.
    if (open_at != NONE) scan.blocks.emplace_back(open_at, text.size());
    return scan;
}

std::string without_blocks(std::string_view text, const CodexScan& scan) {
    std::string out;
    std::size_t from = 0;
    for (const auto& [begin, end] : scan.blocks) {
        // The ranges are ascending and do not overlap, so begin - from cannot wrap below zero.
        // Cutting [2, 4) out of "abcdef" leaves "abef".
        out.append(text.substr(from, begin - from));
        from = end;
    }
    out.append(text.substr(from));
    return out;
}

std::string normalize_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        // Skips the line feed of a CR LF pair so that it yields one line end: "a\r\nb\rc" becomes
        // "a\nb\nc".
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

}  // namespace velmora::agents::detail
