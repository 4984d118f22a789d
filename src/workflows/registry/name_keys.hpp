// The comparison forms of model file names from different sources.
#pragma once

#include "catalog/families.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::workflows {

// "\" read as "/", lower-cased.
inline std::string path_key(std::string_view name) {
    std::string s(name);
    std::replace(s.begin(), s.end(), '\\', '/');
    return py_lower(s);
}

// Names in ascending order of their lower-case form; names equal in lower
// case keep the order they came in (code-point order for an ordered set).
template <class Names>
std::vector<std::string> sorted_lower(const Names& names) {
    std::vector<std::pair<std::string, std::string>> keyed;
    for (const std::string& n : names) keyed.emplace_back(py_lower(n), n);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& [k, n] : keyed) out.push_back(std::move(n));
    return out;
}

}  // namespace velmora::workflows
