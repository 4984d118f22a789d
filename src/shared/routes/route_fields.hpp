// Readings of the shared routes' request fields, with the routes' rules.
#pragma once

#include "core/json.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shared {

// `origin`: any false value gives `def`; a text stays as it is; any other
// value becomes its text form (a number its decimal form).
std::string origin_of(const Json& v, std::string_view def);

// `keys`: the first `limit` items, each in its text form. A false value is no
// keys; a text counts character by character and an object by its member
// names. A number other than 0, or true, throws net::RequestValidationError
// (the 422 answer for ["body", "keys"]).
std::vector<std::string> keys_of(const Json& v, std::size_t limit);

// `base_rev`: absent or null is none; an integer is passed on; anything else
// is refused with INVALID_BASE_REV.
std::optional<std::int64_t> base_rev_of(const Json& v);

}  // namespace velmora::shared
