// The names that tie a project to its files: the naming hash, the Id test
// that keeps path characters out of picture names, and which stored
// documents are a project's texture documents.
#pragma once

#include "core/json.hpp"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora::projects {

// FNV-1a (32 bits) over the text's code points, written in base 36.
std::string _fnv1a_36(std::string_view text);

// The id without its "-" is non-empty and holds only Unicode letters and
// digits. Every file name made from an id passes this test first.
bool id_ok(std::string_view pid);

// The project's texture documents among `docs`, in their order: for the
// first project ("canvas") "uv" and every "uv~<hash>"; for "canvas~<id>"
// every "uv~<id>~<hash>".
std::vector<std::string> _uv_docs_for(const Json& project, const std::vector<std::string>& docs);

// The same answer for many projects over one list of names: the names are
// sorted by owner once, so each project costs one look-up.
class UvDocsIndex {
public:
    explicit UvDocsIndex(const std::vector<std::string>& docs);
    const std::vector<std::string>& of(const Json& project) const;

private:
    static const std::vector<std::string> none_;
    std::vector<std::string> first_;  // "uv" and "uv~<hash>"
    std::unordered_map<std::string, std::vector<std::string>> by_id_;  // "uv~<id>~<hash>" by <id>
};

}  // namespace velmora::projects
