// Codex keeps its servers in ~/.codex/config.toml; the server's entry is a
// table of its own, [mcp_servers.velmora], which always ends the file.
#include "agents/agents.hpp"
#include "agents/codex_toml.hpp"
#include "agents/connectors.hpp"
#include "agents/settings_file.hpp"

#include "core/text.hpp"

#include <stdexcept>

namespace velmora::agents {
namespace {

// A TOML literal string: no escapes, so the backslashes of a path stay as
// they are; a single quote cannot stand inside and is dropped.
std::string lit(std::string_view value) {
    std::string out = "'";
    for (const char c : value)
        if (c != '\'') out += c;
    return out + "'";
}

std::string table_of(const std::string& url) {
    const JsonObject entry = _entry(url);
    std::vector<std::string> args;
    for (const auto& a : entry.at("args").as_array()) args.push_back(lit(a.as_string()));
    return "[mcp_servers." + std::string(NAME) + "]\n" + "command = " + lit(entry.at("command").as_string()) +
           "\n" + "args = [" + join(args, ", ") + "]\n";
}

struct CodexFile {
    std::optional<std::string> bytes;  // as on disk; nullopt when missing
    std::string text;                  // line feeds only
    detail::CodexScan scan;
};

CodexFile read_codex(const fs::path& p) {
    CodexFile f;
    f.bytes = detail::read_settings_file(p);
    if (!f.bytes) return f;
    detail::require_utf8(p, *f.bytes);
    f.text = detail::normalize_line_ends(*f.bytes);
    f.scan = detail::scan_codex(f.text);
    return f;
}

// Lines cannot safely take out an entry written as keys of another table.
void refuse_other_form(const CodexFile& f, const fs::path& p) {
    if (!f.scan.other_form) return;
    throw std::runtime_error(p.filename().string() + ": запись " + std::string(NAME) +
                             " задана не отдельной таблицей [mcp_servers." + std::string(NAME) +
                             "]; уберите её из файла вручную");
}

}  // namespace

bool _codex_state() {
    const CodexFile f = read_codex(_codex_cfg());
    return !f.scan.blocks.empty() || f.scan.other_form;
}

void _codex_connect(const std::string& url) {
    const fs::path p = _codex_cfg();
    const auto lock = detail::lock_settings_file(p);
    const CodexFile f = read_codex(p);
    refuse_other_form(f, p);
    const std::string rest = py_rstrip(detail::without_blocks(f.text, f.scan));
    const std::string table = table_of(url);
    detail::replace_settings_file(p, f.bytes, rest.empty() ? table : rest + "\n\n" + table);
}

void _codex_disconnect() {
    const fs::path p = _codex_cfg();
    const auto lock = detail::lock_settings_file(p);
    const CodexFile f = read_codex(p);
    if (!f.bytes) return;
    refuse_other_form(f, p);
    if (f.scan.blocks.empty()) return;
    detail::replace_settings_file(p, f.bytes, py_rstrip(detail::without_blocks(f.text, f.scan)) + "\n");
}

}  // namespace velmora::agents
