// What the catalog's route files share: the handlers, the listing's memo and
// small readers of request bodies and installed maps.
#pragma once

#include "catalog/edit_mode.hpp"
#include "catalog/records.hpp"
#include "catalog/routes/refusals.hpp"
#include "catalog/routes/routes.hpp"
#include "core/json.hpp"
#include "net/asio.hpp"
#include "net/refusals.hpp"
#include "net/request.hpp"
#include "net/response.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::catalog::detail {

// The last catalog answer and the engine, index, download and token state it
// was computed for.
struct CatalogMemo {
    struct Key {
        bool online = false;
        std::int64_t index_revision = 0;
        std::uint64_t object_info_revision = 0;
        std::uint64_t system_revision = 0;
        std::vector<std::string> active_downloads;  // ascending
        bool has_hf_token = false;
        bool has_civitai_token = false;
        bool operator==(const Key&) const = default;
    };
    struct Entry {
        Key key;
        // The compact JSON text of the answer's first five members, without
        // the closing brace; shared by every answer made from it.
        std::string head;
    };
    std::optional<Entry> entry;
};

asio::awaitable<net::Response> get_catalog(const CatalogRoutesDeps& d, CatalogMemo& memo);
void _invalidate_catalog_cache(CatalogMemo& memo);

asio::awaitable<net::Response> catalog_install(net::Request& req, const CatalogRoutesDeps& d);
asio::awaitable<net::Response> catalog_styles(net::Request& req, const CatalogRoutesDeps& d);

asio::awaitable<net::Response> downloads_cancel(net::Request& req, const CatalogRoutesDeps& d);
asio::awaitable<net::Response> downloads_clear(const CatalogRoutesDeps& d);
asio::awaitable<net::Response> downloads_resume_part(net::Request& req, const CatalogRoutesDeps& d);
asio::awaitable<net::Response> downloads_delete_part(net::Request& req, const CatalogRoutesDeps& d,
                                                     CatalogMemo& memo);

asio::awaitable<net::Response> list_embeddings(const CatalogRoutesDeps& d);
asio::awaitable<net::Response> set_embeddings(net::Request& req, const CatalogRoutesDeps& d);
asio::awaitable<net::Response> install_embeddings(net::Request& req, const CatalogRoutesDeps& d);

// The lower-case base names of every file of every kind of `installed`.
NameSet have_names(const InstalledMap& installed);
// Whether the catalog file is among them, whatever folder or letter case.
bool is_installed(const File& f, const NameSet& have);
// Each element as text: a text as it is, anything else in its text form.
std::vector<std::string> texts_of(const JsonArray& list);
// {"downloads": the download list}.
net::Response downloads_answer(const CatalogRoutesDeps& d);
// Every control-kit file, kit after kit (a shared file once per kit).
std::vector<File> kit_files();

}  // namespace velmora::catalog::detail
