/*
 * Builds the JavaScript that gives a page its bridge object. Each function posts a call to the
 * WebKit message handler and unwraps the reply: an "error" in it rejects the promise, otherwise
 * "value" is the result.
 */
#include "platform/webview/bridge_script.hpp"

#include "core/json.hpp"

namespace velmora::platform::webview {

// The names go in as a JSON array, so quotes in them stay escaped. The frozen object and read-only
// property keep page scripts from replacing a function.
std::string bridge_script(const std::vector<std::string>& names) {
    JsonArray list;
    for (const auto& n : names) list.emplace_back(n);
    return "(() => {\n"
           "  const handler = window.webkit.messageHandlers.velmoraBridge;\n"
           "  const bridge = {};\n"
           "  for (const name of " + dumps(Json(list)) + ") {\n"
           "    bridge[name] = (...args) => handler.postMessage(JSON.stringify({name, arg: args.length > 1 ? args : (args[0] ?? null)}))\n"
           "      .then((reply) => { const r = JSON.parse(reply); if (r.error) throw new Error(r.error); return r.value; });\n"
           "  }\n"
           "  Object.defineProperty(window, 'velmoraBridge', {value: Object.freeze(bridge)});\n"
           "  const ready = () => window.dispatchEvent(new Event('velmora-bridge-ready'));\n"
           "  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ready); else ready();\n"
           "})();\n";
}

}  // namespace velmora::platform::webview
