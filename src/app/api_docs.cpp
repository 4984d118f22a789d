#include "app/api_docs.hpp"

#include <cctype>

namespace velmora::app {
namespace {

// "{rest:path}" is written "{rest}" in the description.
std::string schema_path(const std::string& pattern) {
    std::string out;
    bool in_param = false, skipping = false;
    for (char c : pattern) {
        if (c == '{') in_param = true;
        if (c == '}') in_param = skipping = false;
        if (in_param && c == ':') skipping = true;
        if (!skipping) out += c;
    }
    return out;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "comfy_managed_status" -> "Comfy Managed Status".
std::string title_case(const std::string& name) {
    std::string out;
    bool start = true;
    for (char c : name) {
        if (c == '_') {
            if (!out.empty() && out.back() != ' ') out += ' ';
            start = true;
            continue;
        }
        out += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        start = false;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The handler name, then the path with every non-word character as "_",
// then the method: "status_api_status_get".
std::string operation_id(const net::Route& route, const std::string& path) {
    std::string id = route.options.name;
    for (char c : path) id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    id += "_" + lower(route.method);
    return id.starts_with('_') ? id.substr(1) : id;
}

JsonObject operation(const net::Route& route, const std::string& path) {
    JsonObject op;
    op["summary"] = !route.options.summary.empty() ? route.options.summary
                    : !route.options.name.empty()  ? title_case(route.options.name)
                                                   : route.method + " " + path;
    op["operationId"] = operation_id(route, path);
    JsonArray params;
    for (const auto& name : route.pattern.param_names()) {
        JsonObject p;
        p["name"] = name;
        p["in"] = "path";
        p["required"] = true;
        p["schema"] = JsonObject{{"type", "string"}};
        params.push_back(std::move(p));
    }
    if (!params.empty()) op["parameters"] = std::move(params);
    op["responses"] = JsonObject{{"200", JsonObject{{"description", "Successful Response"}}}};
    return op;
}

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

// One page for /docs and /redoc: the operations of /openapi.json, listed by
// an inline script that only sets text (no markup from the description).
std::string docs_page(const std::string& title) {
    return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
           "</title>\n"
           "<style>body{font-family:system-ui,sans-serif;margin:24px;max-width:960px}"
           "ul{padding:0;list-style:none}li{margin:3px 0}"
           "code{font-family:ui-monospace,monospace;display:inline-block;min-width:72px;font-weight:600}"
           "</style></head>\n<body><h1 id=\"title\"></h1><ul id=\"ops\"></ul>\n<script>\n"
           "fetch('/openapi.json').then(function(r){return r.json();}).then(function(s){\n"
           "  document.getElementById('title').textContent=s.info.title+' '+s.info.version;\n"
           "  var ul=document.getElementById('ops');\n"
           "  Object.keys(s.paths).forEach(function(p){Object.keys(s.paths[p]).forEach(function(m){\n"
           "    var li=document.createElement('li'),c=document.createElement('code');\n"
           "    c.textContent=m.toUpperCase();li.appendChild(c);\n"
           "    li.appendChild(document.createTextNode(p+' \\u2014 '+s.paths[p][m].summary));\n"
           "    ul.appendChild(li);});});\n"
           "});\n</script></body></html>\n";
}

// The companion page an OAuth2 sign-in would return to; this API signs no
// one in, so it only closes itself when a documentation page opened it.
std::string oauth2_redirect_page(const std::string& title) {
    return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
           "</title></head>\n<body><p>Nothing to authorize here.</p>\n"
           "<script>if(window.opener){window.close();}</script></body></html>\n";
}

net::RouteOptions hidden(std::string name) {
    net::RouteOptions o;
    o.name = std::move(name);
    o.include_in_schema = false;
    return o;
}

net::Handler page(std::string html) {
    return [html = std::move(html)](net::Request&) -> asio::awaitable<net::Response> {
        co_return net::Response::html(html);
    };
}

}  // namespace

JsonObject openapi_schema(const net::Router& r, const ApiInfo& info) {
    JsonObject paths;
    for (const auto& route : r.routes()) {
        if (route.kind != net::Route::Kind::http || !route.options.include_in_schema) continue;
        const std::string path = schema_path(route.pattern.text());
        auto& item = paths[path];
        if (!item.is_object()) item = JsonObject{};
        item.as_object()[lower(route.method)] = operation(route, path);
    }
    JsonObject schema;
    schema["openapi"] = "3.1.0";
    schema["info"] = JsonObject{{"title", info.title}, {"version", info.version}};
    schema["paths"] = std::move(paths);
    return schema;
}

void register_api_docs(net::Router& r, ApiInfo info) {
    r.get(
        "/openapi.json",
        [&r, info](net::Request&) -> asio::awaitable<net::Response> {
            co_return net::Response::json(openapi_schema(r, info));
        },
        hidden("openapi"));
    r.get("/docs", page(docs_page(info.title + " - Swagger UI")), hidden("swagger_ui_html"));
    r.get("/docs/oauth2-redirect", page(oauth2_redirect_page(info.title + " - OAuth2 Redirect")),
          hidden("swagger_ui_redirect"));
    r.get("/redoc", page(docs_page(info.title + " - ReDoc")), hidden("redoc_html"));
}

}  // namespace velmora::app
