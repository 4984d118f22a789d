#include "app/api_docs.hpp"

#include "app/asyncapi.hpp"
#include "app/docs_assets.hpp"

#include <memory>
#include <optional>

namespace velmora::app {
namespace {

// The pages change with the program; the assets never change under their
// versioned addresses.
constexpr const char* PAGE_CACHE = "no-cache";
constexpr const char* ASSET_CACHE = "public, max-age=31536000, immutable";
// The pages and what they load come from this server only; the browser
// refuses anything else before asking for it (ReDoc's footer names a logo on
// its maker's site, which it hides when it cannot load).
constexpr const char* PAGE_POLICY = "default-src 'self' 'unsafe-inline' data: blob:";
// The AsyncAPI component validates the description with a schema validator
// that compiles its checks into functions, so its page may evaluate scripts.
constexpr const char* EVALUATING_PAGE_POLICY =
    "default-src 'self' 'unsafe-inline' data: blob:; script-src 'self' 'unsafe-inline' 'unsafe-eval'";

std::string html_escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string head(const std::string& title) {
    return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
           html_escape(title) + "</title>\n";
}

// The three description pages link to one another.
std::string page_links() {
    return "<nav style=\"font:14px sans-serif;padding:6px 12px;background:#f4f4f4\">"
           "<a href=\"/docs\">Swagger UI</a> | <a href=\"/redoc\">ReDoc</a> | "
           "<a href=\"/asyncapi\">Event channel (AsyncAPI)</a></nav>\n";
}

std::string versioned(std::string_view path, std::string_view version) {
    return std::string(path) + "?v=" + std::string(version);
}

// Swagger UI on /openapi.json. "Try it out" sends requests to this server
// from the page, so they pass the request guard as the page itself did.
std::string swagger_page(const std::string& title) {
    const std::string_view v = swagger_ui_version();
    return head(title) + "<link rel=\"stylesheet\" href=\"" + versioned("/docs/swagger-ui.css", v) +
           "\">\n</head>\n<body>\n" + page_links() + "<div id=\"swagger-ui\"></div>\n<script src=\"" +
           versioned("/docs/swagger-ui-bundle.js", v) +
           "\"></script>\n<script>\n"
           "window.ui = SwaggerUIBundle({\n"
           "  url: '/openapi.json',\n"
           "  dom_id: '#swagger-ui',\n"
           "  layout: 'BaseLayout',\n"
           "  deepLinking: true,\n"
           "  showExtensions: true,\n"
           "  showCommonExtensions: true,\n"
           "  validatorUrl: null,\n"
           "  oauth2RedirectUrl: window.location.origin + '/docs/oauth2-redirect',\n"
           "  presets: [SwaggerUIBundle.presets.apis, SwaggerUIBundle.SwaggerUIStandalonePreset]\n"
           "});\n</script>\n</body></html>\n";
}

// Swagger UI's companion page: an OAuth2 sign-in returns here and its
// script hands the answer back to the page that opened it.
std::string oauth2_redirect_page(const std::string& title) {
    return head(title) + "</head>\n<body><script src=\"" +
           versioned("/docs/oauth2-redirect.js", swagger_ui_version()) + "\"></script>\n</body></html>\n";
}

std::string redoc_page(const std::string& title) {
    return head(title) + "<style>body{margin:0;padding:0}</style>\n</head>\n<body>\n" + page_links() +
           "<redoc spec-url=\"/openapi.json\"></redoc>\n<script src=\"" +
           versioned("/redoc/redoc.standalone.js", redoc_version()) + "\"></script>\n</body></html>\n";
}

// The AsyncAPI React component on /asyncapi.json, the event channel's
// description.
std::string asyncapi_page(const std::string& title) {
    const std::string_view v = asyncapi_react_version();
    return head(title) + "<link rel=\"stylesheet\" href=\"" + versioned("/asyncapi/asyncapi.css", v) +
           "\">\n</head>\n<body>\n" + page_links() + "<div id=\"asyncapi\"></div>\n<script src=\"" +
           versioned("/asyncapi/asyncapi-standalone.js", v) +
           "\"></script>\n<script>\n"
           "AsyncApiStandalone.render({\n"
           "  schema: {url: '/asyncapi.json', requestOptions: {credentials: 'same-origin'}},\n"
           "  config: {show: {sidebar: true}}\n"
           "}, document.getElementById('asyncapi'));\n</script>\n</body></html>\n";
}

net::RouteOptions hidden(std::string name, std::string summary) {
    return {.name = std::move(name), .summary = std::move(summary), .include_in_schema = false};
}

net::Handler page(std::string html, const char* policy = PAGE_POLICY) {
    return [html = std::move(html), policy](net::Request&) -> asio::awaitable<net::Response> {
        co_return net::Response::html(html)
            .header("Cache-Control", PAGE_CACHE)
            .header("Content-Security-Policy", policy);
    };
}

net::Handler asset(const DocsAsset& a) {
    return [&a](net::Request&) -> asio::awaitable<net::Response> {
        co_return net::Response::bytes(std::string(a.bytes), std::string(a.content_type))
            .header("Cache-Control", ASSET_CACHE);
    };
}

}  // namespace

void register_api_docs(net::Router& r, ApiInfo info) {
    // The table is complete once requests are served, so each description is
    // made once, on its first request, and its text kept.
    const auto described_once = [&r, info](JsonObject (*make)(const net::Router&, const ApiInfo&)) {
        auto text = std::make_shared<std::optional<std::string>>();
        return [&r, info, text, make](net::Request&) -> asio::awaitable<net::Response> {
            if (!*text) *text = dumps_compact(make(r, info));
            co_return net::Response::bytes(**text, "application/json");
        };
    };
    r.get("/openapi.json", described_once(openapi_schema),
          hidden("openapi", "This API description (OpenAPI 3.1)"));
    r.get("/docs", page(swagger_page(info.title + " - Swagger UI")),
          hidden("swagger_ui_html", "Swagger UI on this API description"));
    r.get("/docs/oauth2-redirect", page(oauth2_redirect_page(info.title + " - Swagger UI - OAuth2 Redirect")),
          hidden("swagger_ui_redirect", "Swagger UI's OAuth2 companion page"));
    r.get("/redoc", page(redoc_page(info.title + " - ReDoc")),
          hidden("redoc_html", "ReDoc on this API description"));
    r.get("/asyncapi.json",
          described_once([](const net::Router&, const ApiInfo& i) { return asyncapi_document(i); }),
          hidden("asyncapi", "The event channel's description (AsyncAPI 3.0)"));
    r.get("/asyncapi", page(asyncapi_page(info.title + " - Event channel"), EVALUATING_PAGE_POLICY),
          hidden("asyncapi_html", "The AsyncAPI React component on the event channel's description"));
    for (const DocsAsset& a : docs_assets())
        r.get(std::string(a.path), asset(a),
              hidden("docs_asset", "A script or style of the documentation pages"));
}

}  // namespace velmora::app
