#include "app/app.hpp"

#include "app/api_docs.hpp"
#include "app/route_table.hpp"
#include "app/studio_token.hpp"
#include "app/web_ui.hpp"
#include "config/settings.hpp"
#include "core/version.hpp"

namespace velmora::app {

void build_app(net::Router& r, State& s) {
    // The API description's own routes come before the table, so no later
    // route (the web UI fallback least of all) can take their paths.
    register_api_docs(r, {std::string(APP_TITLE), std::string(__version__)});
    build_route_table(r, s);
    write_studio_token();
    _mount_web(r, *s.settings);
}

}  // namespace velmora::app
