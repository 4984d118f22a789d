#include "app/web_ui.hpp"

#include "app/studio_token.hpp"
#include "config/settings.hpp"
#include "core/base64.hpp"
#include "core/file_digest.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"
#include "net/static_files.hpp"
#include "pairing/pairing.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora::app {
namespace fs = std::filesystem;
namespace {

VELMORA_REFUSAL(NO_UI, 503,
                "The web UI is not built: run \"cd web && npm install && npm run build\" to build it.");
// An /api/ path no route of this server serves: the page is newer than the server.
VELMORA_REFUSAL(STALE_SERVER, 404, "Сервер Velmora устарел: перезапустите его");

// The one script the English page carries inline, inserted before "</head>".
constexpr std::string_view ENGLISH_LANG_SCRIPT =
    "window.__VELMORA_LANG__=\"en\";try{localStorage.setItem(\"velmora.lang\",\"en\");}catch(e){}";

// Scripts, styles and connections (its event socket included) only from this
// server, pictures also from data: and blob: URLs, no plug-ins, no <base>, and
// no frame around the page but this server's own (the studio window's tab
// shell). `scripts` is the script-src list.
std::string page_policy(std::string_view scripts) {
    return "default-src 'self'; script-src " + std::string(scripts) +
           "; style-src 'self'; img-src 'self' data: blob:; connect-src 'self'; object-src 'none'; "
           "base-uri 'none'; frame-ancestors 'self'";
}

// The English page's policy also lets its language script run, by its hash.
const std::string& english_page_policy() {
    static const std::string policy =
        page_policy("'self' 'sha256-" + base64_encode(sha256_digest(ENGLISH_LANG_SCRIPT)) + "'");
    return policy;
}

// The page as its file stands.
const std::string& index_page_policy() {
    static const std::string policy = page_policy("'self'");
    return policy;
}

void replace_first(std::string& text, std::string_view find, std::string_view with) {
    if (const auto at = text.find(find); at != std::string::npos) text.replace(at, find.size(), with);
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct WebDist {
    fs::path dist;
    fs::path index;
};

net::RouteResult _spa(net::Request& req, WebDist web, const config::Settings& settings) {
    const std::string& path = req.path_param("path");
    if (path == "api" || path.starts_with("api/")) throw net::HttpError(STALE_SERVER);

    if (!path.empty()) {
        auto file = co_await net::run_blocking([&] { return net::resolve_inside(web.dist, path); });
        if (file) co_return net::Response::file(std::move(*file));
    }

    const auto cookie = req.cookie(EMBED_COOKIE);
    if (pairing::is_local(req.client_host()) && !settings.server_mode &&
        (!cookie || !pairing::secret_equals(*cookie, _STUDIO_EMBED_TOKEN())))
        co_return net::Response::html(std::string(_EMBED_ONLY_HTML), 403).header("Cache-Control", "no-cache");

    if (settings.english()) {
        std::string text = co_await net::run_blocking([&] { return read_text(web.index); });
        co_return net::Response::html(english_index(std::move(text)))
            .header("Cache-Control", "no-cache")
            .header("Content-Security-Policy", english_page_policy());
    }
    co_return net::Response::file(web.index)
        .header("Cache-Control", "no-cache")
        .header("Content-Security-Policy", index_page_policy());
}

net::RouteResult _no_ui(net::Request&) {
    throw net::HttpError(NO_UI);
    co_return net::Response();
}

}  // namespace

std::string english_index(std::string text) {
    replace_first(text, "<html lang=\"ru\">", "<html lang=\"en\">");
    replace_first(text, "Загрузка интерфейса…", "Loading interface…");
    replace_first(text, "</head>", "<script>" + std::string(ENGLISH_LANG_SCRIPT) + "</script></head>");
    return text;
}

void _mount_web(net::Router& r, const config::Settings& settings) {
    const fs::path dist = settings.web_dist();
    std::error_code ec;
    if (!fs::is_directory(dist, ec)) {
        r.get("/", _no_ui,
              {.name = "_no_ui",
               .summary = "Says that the web UI is not built and how to build it (503)",
               .doc = {.status = 503, .answer = net::schema::detail_text(), .answers = {NO_UI}}});
        return;
    }
    r.mount("/assets", net::static_files(dist / "assets"),
            {.name = "assets", .summary = "The built web UI's files"});
    r.get("/{path:path}",
          [web = WebDist{dist, dist / "index.html"}, &settings](net::Request& req) {
              return _spa(req, web, settings);
          },
          {.name = "_spa",
           .summary = "The web UI: its files, else its page",
           .include_in_schema = false,
           .doc = {.answers = {STALE_SERVER}}});
}

}  // namespace velmora::app
