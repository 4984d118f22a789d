// The launcher page (web/launcher.html), built into the program.
#pragma once

#include <string_view>

namespace velmora::launcher {

// The page exactly as the file holds it.
std::string_view render_launcher_html();

}  // namespace velmora::launcher
