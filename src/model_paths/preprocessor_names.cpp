/*
 * Reduces a name to its last component and looks that up in the known-file table; recognition
 * falls back to the keywords, placement to "custom".
 */
#include "model_paths/preprocessor_names.hpp"

#include "core/text.hpp"

namespace velmora::model_paths {

namespace {

std::string base_name(std::string_view name) {
    std::string s(name);
    for (auto& c : s)
        if (c == '\\') c = '/';
    const auto slash = s.rfind('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

// The pointer leads into the constant table, so it stays valid for the whole run; null means
// unknown.
const std::string_view* known_repo(const std::string& lowered) {
    for (const auto& [file, repo] : KNOWN_PREPROCESSOR_REPOS)
        if (file == lowered) return &repo;
    return nullptr;
}

}  // namespace

bool is_preprocessor_filename(std::string_view name) {
    const auto base = py_lower(base_name(name));
    if (known_repo(base)) return true;
    for (auto word : _PREPROCESSOR_KEYWORDS)
        if (base.find(word) != std::string::npos) return true;
    return false;
}

std::string preprocessor_subpath(std::string_view name) {
    const auto base = base_name(name);
    // Only the lookup is lower-cased: "x/Facenet.pth" gives "lllyasviel/Annotators/Facenet.pth".
    if (const auto* repo = known_repo(py_lower(base))) return std::string(*repo) + "/" + base;
    return "custom/" + base;
}

}  // namespace velmora::model_paths
