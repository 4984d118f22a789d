// The JSON settings of Claude Desktop and Antigravity: one object whose
// member "mcpServers" maps server names to entries. Only the member
// "velmora" of it is ours; everything else is carried through in its order.
#include "agents/agents.hpp"
#include "agents/connectors.hpp"
#include "agents/settings_file.hpp"

#include "core/text.hpp"

#include <stdexcept>

namespace velmora::agents {
namespace {

// The settings as pretty-printed JSON: two spaces per level, non-ASCII kept,
// no line end after the closing brace.
std::string settings_text(const JsonObject& d) {
    DumpOptions o;
    o.indent = 2;
    o.ensure_ascii = false;
    return dumps(d, o);
}

JsonObject parse_settings(const fs::path& p, const std::optional<std::string>& text) {
    if (!text) return {};
    detail::require_utf8(p, *text);
    if (py_strip(*text).empty()) return {};
    Json value = parse(*text);
    if (!value.is_object()) throw std::runtime_error(p.filename().string() + ": неожиданный формат");
    return std::move(value.get_object());
}

// The server entries when "mcpServers" holds ours.
JsonObject* servers_with_ours(JsonObject& d) {
    const auto it = d.find("mcpServers");
    if (it == d.end() || !it->value().is_object()) return nullptr;
    JsonObject& servers = it->value().get_object();
    return servers.contains(NAME) ? &servers : nullptr;
}

}  // namespace

JsonObject _read_json(const fs::path& p) {
    return parse_settings(p, detail::read_settings_file(p));
}

bool _json_state(const fs::path& p) {
    try {
        JsonObject d = _read_json(p);
        return servers_with_ours(d) != nullptr;
    } catch (const std::exception&) {
        return false;
    }
}

void _json_connect(const fs::path& p, const std::string& url) {
    const auto lock = detail::lock_settings_file(p);
    const auto old = detail::read_settings_file(p);
    JsonObject d = parse_settings(p, old);
    // Anything but an object in its place is replaced, where it stands.
    Json& servers = d["mcpServers"];
    if (!servers.is_object()) servers = JsonObject();
    servers.get_object()[NAME] = _entry(url);
    detail::replace_settings_file(p, old, settings_text(d));
}

void _json_disconnect(const fs::path& p) {
    const auto lock = detail::lock_settings_file(p);
    const auto old = detail::read_settings_file(p);
    JsonObject d = parse_settings(p, old);
    JsonObject* servers = servers_with_ours(d);
    if (servers == nullptr) return;
    erase_key(*servers, NAME);
    detail::replace_settings_file(p, old, settings_text(d));
}

}  // namespace velmora::agents
