// Finding the server's own table in Codex's TOML settings by lines, without
// a full TOML reader: table headers and the keys of key lines are read, values
// are not. The table is recognised in every spelling of its header
// ("[mcp_servers.velmora]", spaces inside the brackets, a quoted key, a
// comment after it) and runs up to the next table header or the end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::agents::detail {

struct CodexScan {
    // Byte ranges [begin, end) of every table of ours, in order.
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
    // The entry is set some other way: a key "velmora" of a plain
    // [mcp_servers] table, or a dotted key such as mcp_servers.velmora.command.
    // Such a file cannot be changed safely by lines.
    bool other_form = false;
};

// `text` has line feeds as its line ends.
CodexScan scan_codex(std::string_view text);

// `text` without the ranges of `scan.blocks`.
std::string without_blocks(std::string_view text, const CodexScan& scan);

// Any line end (CR LF, a lone CR) as a line feed.
std::string normalize_line_ends(std::string_view text);

}  // namespace velmora::agents::detail
