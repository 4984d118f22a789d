/*
 * Exchanges the embed token in the query for a cookie holding the same token. The web UI's
 * fallback route checks that cookie, so pages the window loads later get in without carrying the
 * token in their address.
 */
#include "app/studio_shell.hpp"

#include "app/studio_token.hpp"
#include "config/listen_address.hpp"
#include "config/settings.hpp"
#include "net/http_error.hpp"
#include "pairing/pairing.hpp"
#include "studio_browser/shell_page.hpp"

namespace velmora::app {
namespace {

net::RouteResult studio_shell_page(net::Request& req, const StudioShellRoutesDeps& d) {
    const std::string t = req.query("t").value_or("");
    // Server mode short-circuits the comparison, so a request without t then gets both the page
    // and the cookie.
    if (!d.settings.server_mode && !pairing::secret_equals(t, _STUDIO_EMBED_TOKEN()))
        co_return net::Response::html(std::string(_EMBED_ONLY_HTML), 403).header("Cache-Control", "no-cache");

    net::Cookie cookie;
    cookie.name = std::string(EMBED_COOKIE);
    cookie.value = _STUDIO_EMBED_TOKEN();
    // Keeps the token out of reach of scripts running in the page.
    cookie.httponly = true;
    cookie.samesite = "lax";
    co_return net::Response::html(studio_browser::render_studio_browser_html(d.listen.local_url()))
        .header("Cache-Control", "no-cache")
        .set_cookie(cookie);
}

}  // namespace

void register_studio_shell_route(net::Router& r, const StudioShellRoutesDeps& deps) {
    // The handler keeps only a reference, so it must refer to what the router holds, not to the
    // caller's argument, which may be gone when a request arrives.
    const auto& d = r.hold(deps);
    r.get("/studio-shell", [&d](net::Request& req) { return studio_shell_page(req, d); },
          {.name = "studio_shell_page",
           .summary = "The studio window's tab shell page, for this PC's studio window only",
           .include_in_schema = false,
           .local_only = true,
           .doc = {.query = {{"t", net::schema::str(), false, "the studio embed token"}},
                   .answer_type = "text/html",
                   .answers = {{403, "not the studio window while server mode is off: the embed-only page",
                                net::schema::str(), "text/html"}}}});
}

}  // namespace velmora::app
