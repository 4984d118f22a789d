/*
 * Makes the one secret that ties the studio window to this process. The routes compare against it
 * in memory, the window learns it from a file, and the page here answers those who lack it.
 */
#include "app/studio_token.hpp"

#include "config/settings.hpp"
#include "core/atomic_write.hpp"
#include "core/ids.hpp"

namespace velmora::app {
// Initialization of a local static is thread-safe, so concurrent first callers get the same
// string, and the returned reference stays valid for later use by the routes.
const std::string& _STUDIO_EMBED_TOKEN() {
    static const std::string token = token_urlsafe(24);
    return token;
}

void write_studio_token() {
    // Loading the settings is inside the try as well, so an unreadable configuration does not stop
    // the caller either.
    try {
        const auto target = config::load_settings().data_dir() / ".studio_token";
        atomic_write_bytes(target, _STUDIO_EMBED_TOKEN(), FileAccess::owner_only);
    } catch (const std::exception&) {
        // Without the file no studio window can open the studio shell; the
        // server still serves every other client.
    }
}

// Styles are inline and nothing else is requested, so the page renders without help from another
// route.
const std::string_view _EMBED_ONLY_HTML =
    "<!doctype html>\n"
    "<html lang=\"ru\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<title>Velmora Studio</title>\n"
    "<style>\n"
    "html,body{margin:0;height:100%;background:#121214;color:#ededee;font-family:Inter,system-ui,sans-serif;"
    "display:grid;place-items:center}\n"
    ".box{max-width:420px;padding:24px 26px;background:#17171a;border:1px solid rgba(255,255,255,.08);"
    "border-radius:6px}\n"
    ".k{font-family:ui-monospace,Consolas,monospace;font-size:11px;letter-spacing:.16em;color:#f5a623;"
    "margin-bottom:10px}\n"
    "h1{margin:0 0 8px;font-size:16px;font-weight:600}\n"
    "p{margin:0;font-size:13px;line-height:1.5;color:#9b9ba2}\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<div class=\"box\">\n"
    "<div class=\"k\">VELMORA · LOCAL MODE</div>\n"
    "<h1>Откройте студию во встроенном браузере</h1>\n"
    "<p>Доступ из внешнего браузера отключён. Нажмите <b>«Открыть студию»</b> в Velmora Launcher или "
    "включите "
    "переключатель <b>«Сервер»</b>, если хотите открыть Velmora в обычном браузере.</p>\n"
    "</div>\n"
    "</body>\n"
    "</html>\n";

}  // namespace velmora::app
