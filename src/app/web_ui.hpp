// Serving the built web UI (Settings.web_dist: index.html and assets/) behind
// the studio embed gate, or saying that it is missing.
#pragma once

#include "net/router.hpp"

#include <string>

namespace velmora::config {
struct Settings;
}

namespace velmora::app {

// Registers the web UI's routes; called last, so that every other route
// comes before its fallback; the page follows the running `settings`. With
// the web UI folder of freshly loaded settings present: the static mount
// /assets, then GET /{path:path}
// (`_spa`, left out of the API description). Without it: only GET /
// (`_no_ui`, 503 with the build instructions). Throws std::invalid_argument
// when the folder exists without assets/.
void _mount_web(net::Router& r, const config::Settings& settings);

// index.html for the English interface: lang "en", the English loading text
// and the language script before "</head>", each at its first occurrence.
std::string english_index(std::string text);

}  // namespace velmora::app
