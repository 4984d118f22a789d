// Registration of the catalog's routes and the helpers their files share.
#include "catalog/routes/routes.hpp"

#include "catalog/families.hpp"
#include "catalog/routes/routes_detail.hpp"
#include "controls/kits.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "downloads/downloads.hpp"
#include "net/router.hpp"

#include <memory>

namespace velmora::catalog {

namespace detail {

NameSet have_names(const InstalledMap& installed) {
    NameSet have;
    for (const auto& [kind, names] : installed)
        for (const auto& n : names) have.insert(base_name(n));
    return have;
}

bool is_installed(const File& f, const NameSet& have) {
    return have.contains(py_lower(f.name));
}

std::vector<std::string> texts_of(const JsonArray& list) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const Json& v : list) out.push_back(v.is_string() ? std::string(v.as_string()) : py_str(v));
    return out;
}

net::Response downloads_answer(const CatalogRoutesDeps& d) {
    return net::Response::json(JsonObject{{"downloads", d.downloads().public_()}});
}

std::vector<File> kit_files() {
    std::vector<File> out;
    for (const auto& [family, kit] : controls::KITS())
        for (const File* f : kit.all_files()) out.push_back(*f);
    return out;
}

}  // namespace detail

namespace {

// The handler's name for the API description.
net::RouteOptions named(std::string name) {
    net::RouteOptions o;
    o.name = std::move(name);
    return o;
}

}  // namespace

void register_catalog_routes(net::Router& r, CatalogRoutesDeps deps) {
    using namespace detail;
    const auto d = std::make_shared<const CatalogRoutesDeps>(std::move(deps));
    const auto memo = std::make_shared<CatalogMemo>();
    r.get(
        "/api/catalog", [d, memo](net::Request&) { return get_catalog(*d, *memo); }, named("get_catalog"));
    r.post(
        "/api/catalog/install", [d](net::Request& req) { return catalog_install(req, *d); },
        named("catalog_install"));
    r.post(
        "/api/catalog/styles", [d](net::Request& req) { return catalog_styles(req, *d); },
        named("catalog_styles"));
    r.post(
        "/api/downloads/cancel", [d](net::Request& req) { return downloads_cancel(req, *d); },
        named("downloads_cancel"));
    r.post(
        "/api/downloads/clear", [d](net::Request&) { return downloads_clear(*d); }, named("downloads_clear"));
    r.post(
        "/api/downloads/resume-part", [d](net::Request& req) { return downloads_resume_part(req, *d); },
        named("downloads_resume_part"));
    r.post(
        "/api/downloads/delete-part",
        [d, memo](net::Request& req) { return downloads_delete_part(req, *d, *memo); },
        named("downloads_delete_part"));
}

void register_embedding_routes(net::Router& r, CatalogRoutesDeps deps) {
    using namespace detail;
    const auto d = std::make_shared<const CatalogRoutesDeps>(std::move(deps));
    r.get(
        "/api/embeddings", [d](net::Request&) { return list_embeddings(*d); }, named("list_embeddings"));
    r.put(
        "/api/embeddings", [d](net::Request& req) { return set_embeddings(req, *d); },
        named("set_embeddings"));
    r.post(
        "/api/embeddings/install", [d](net::Request& req) { return install_embeddings(req, *d); },
        named("install_embeddings"));
}

}  // namespace velmora::catalog
