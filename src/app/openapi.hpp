// The machine-readable API description (OpenAPI 3.1), made from the route
// table and what each route declares it reads and answers (net::RouteDoc).
#pragma once

#include "core/json.hpp"
#include "net/router.hpp"

#include <string>
#include <string_view>

namespace velmora::app {

struct ApiInfo {
    std::string title;
    std::string version;
};

// Every HTTP route of `r` that is in the API description (mounts and
// WebSocket routes never are), in table order.
JsonObject openapi_schema(const net::Router& r, const ApiInfo& info);

// The description's spelling of a route pattern: "{rest:path}" is "{rest}".
std::string schema_path(std::string_view pattern);

// A form part name with "{placeholder}"s ("image:{node}") stands for every
// name that has some text in their place; this is the pattern of those
// names ("^image:.+$") for the description's patternProperties. Names
// without a placeholder give "".
std::string form_name_pattern(std::string_view name);

// Whether the form part `name` a request carried is one `declared` names,
// literally or by its placeholders.
bool form_name_matches(std::string_view declared, std::string_view name);

}  // namespace velmora::app
