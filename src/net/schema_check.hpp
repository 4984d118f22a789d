// Checks a JSON value against the JSON Schema a route declares for it, so
// that a route which must refuse a malformed member does so by the same
// declaration the API description shows. The subset read is what the
// route-doc helpers write: type (one or a list), enum, const, properties,
// required, additionalProperties, items, prefixItems, minItems, maxItems,
// minimum, maximum, minLength, maxLength and anyOf/oneOf (one match is
// enough). Other keywords are taken as descriptions.
#pragma once

#include "core/json.hpp"
#include "net/http_error.hpp"

#include <vector>

namespace velmora::net {

// Every way `value` fails `schema`, each at its place under `loc` (for
// example ["body", "meta", "layers", 0, "tiles"]), worded as the request
// validation words its failures. Empty when the value passes. Nesting is
// bounded by the value's own, which the JSON parser caps.
std::vector<ValidationIssue> schema_issues(const Json& schema, const Json& value, const JsonArray& loc);

}  // namespace velmora::net
