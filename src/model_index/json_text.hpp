// Small readers the index shares: a JSON value as text, folder sets and
// the catalog's family ids.
#pragma once

#include "catalog/families.hpp"
#include "core/json.hpp"
#include "core/py.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

namespace velmora::model_index {

// A text as it is, any other value in its text form.
inline std::string text_of(const Json& v) { return v.is_string() ? std::string(v.get_string()) : py_str(v); }

// Whether `folder` is one of `set`.
inline bool in(std::string_view folder, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), folder) != set.end();
}

inline bool is_family_id(std::string_view id) {
    const auto& names = catalog::FAMILY_NAMES();
    return std::any_of(names.begin(), names.end(), [&](const auto& p) { return p.first == id; });
}

}  // namespace velmora::model_index
