// The page-side half of the script bridge, run at document start.
#pragma once

#include <string>
#include <vector>

namespace velmora::platform::webview {

// Defines window.velmoraBridge with one function per name (each posts
// {"name", "arg"} as JSON, "arg" being the one argument, null, or the
// list of the arguments when there are several, and resolves with the parsed JSON reply) and
// fires "velmora-bridge-ready" on window once the document has loaded.
std::string bridge_script(const std::vector<std::string>& names);

}  // namespace velmora::platform::webview
