/*
 * Fills in the studio shell page for one base URL and language. Each call works on its own copy of
 * the built-in page, replaces the placeholders and, for English, swaps the language attribute and
 * the tooltips. The language comes from the settings, asked for on each call.
 */
#include "studio_browser/shell_page.hpp"

#include "config/settings.hpp"
#include "core/json.hpp"

#include <array>
#include <utility>

namespace velmora::studio_browser {
namespace {

// The page's static tooltips and their English texts.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> TOOLTIPS = {{
    {"Новая вкладка Velmora (Ctrl+T)", "New Velmora tab (Ctrl+T)"},
    {"Перетащить окно / двойной клик — развернуть", "Drag window / double-click to maximize"},
    {"Обновить текущую вкладку (Ctrl+R)", "Reload active tab (Ctrl+R)"},
    {"Свернуть", "Minimize"},
    {"Восстановить размер", "Restore size"},
    {"Закрыть", "Close"},
}};

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text cannot loop forever.
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

void replace_first(std::string& s, std::string_view from, std::string_view to) {
    // Text that is not found changes nothing, so a tooltip reworded only in the page stays Russian
    // without an error.
    if (const auto at = s.find(from); at != std::string::npos) s.replace(at, from.size(), to);
}

bool english() {
    try {
        return config::load_settings().english();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::string render_studio_browser_html(std::string_view base_url) {
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    const bool en = english();
    std::string page(_BROWSER_HTML());
    // dumps supplies the quotes and escapes, so the placeholder has to stand unquoted in the page.
    replace_all(page, "__BASE_URL__", dumps(Json(JsonString(base_url))));
    replace_all(page, "__SB_EN__", en ? "true" : "false");
    if (en) {
        replace_first(page, "lang=\"ru\"", "lang=\"en\"");
        for (const auto& [ru, eng] : TOOLTIPS)
            replace_first(page, "title=\"" + std::string(ru) + "\"", "title=\"" + std::string(eng) + "\"");
    }
    return page;
}

}  // namespace velmora::studio_browser
