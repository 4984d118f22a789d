#include "app/studio_shell.hpp"

#include "app/studio_token.hpp"
#include "config/settings.hpp"
#include "net/http_error.hpp"
#include "pairing/pairing.hpp"

namespace velmora::app {
namespace {

constexpr std::string_view SHELL_HTML =
    "<!doctype html>\n"
    "<html lang=\"ru\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<title>Velmora Studio</title>\n"
    "<style>html,body,iframe{margin:0;border:0;width:100%;height:100%;display:block;background:#121214}</"
    "style>\n"
    "</head>\n"
    "<body><iframe src=\"/\" title=\"Velmora Studio\"></iframe></body>\n"
    "</html>\n";

asio::awaitable<net::Response> studio_shell_page(net::Request& req, State& s) {
    if (!pairing::is_local(req.client_host())) throw net::HttpError(403, "Only on this PC");
    const std::string t = req.query("t").value_or("");
    if (!s.settings->server_mode && !pairing::secret_equals(t, _STUDIO_EMBED_TOKEN()))
        co_return net::Response::html(std::string(_EMBED_ONLY_HTML), 403).header("Cache-Control", "no-cache");

    net::Cookie cookie;
    cookie.name = std::string(EMBED_COOKIE);
    cookie.value = _STUDIO_EMBED_TOKEN();
    cookie.httponly = true;
    cookie.samesite = "lax";
    co_return net::Response::html(std::string(SHELL_HTML))
        .header("Cache-Control", "no-cache")
        .set_cookie(cookie);
}

}  // namespace

void register_studio_shell_route(net::Router& r, State& s) {
    net::RouteOptions options;
    options.name = "studio_shell_page";
    options.include_in_schema = false;
    r.get(
        "/studio-shell", [&s](net::Request& req) { return studio_shell_page(req, s); }, std::move(options));
}

}  // namespace velmora::app
