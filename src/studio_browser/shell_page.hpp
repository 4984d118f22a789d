// The tab-shell page of the studio window, served by the server at
// /studio-shell.
#pragma once

#include <string>
#include <string_view>

namespace velmora::studio_browser {

// web/studio_shell.html as it was at build time, placeholders unfilled.
std::string_view _BROWSER_HTML();

// The page for `base_url` (trailing "/" removed, inserted as a JSON
// string), in English when the settings' language is "en"; Russian when
// the settings cannot be loaded.
std::string render_studio_browser_html(std::string_view base_url);

}  // namespace velmora::studio_browser
