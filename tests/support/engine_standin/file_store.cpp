/*
 * Keeps files in an ordered map whose key is the tuple of type, subfolder and name, so one name
 * can exist in several folders. An upload may be given another name to spare a stored file that
 * differs, while put replaces what is there. Output numbers come from a separate map of counters,
 * and taking one stores no file.
 */
#include "support/engine_standin/file_store.hpp"

#include <cstdio>
#include <stdexcept>

namespace velmora::standin {

namespace {

// Enough for any test; a bound all the same.
constexpr int MAX_RENAMES = 10000;

// The number goes before the last dot: "a.tar.gz" with 1 gives "a.tar (1).gz", and a name without
// a dot gets it at the end.
std::string numbered(const std::string& name, int n) {
    const auto dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    return stem + " (" + std::to_string(n) + ")" + ext;
}

}  // namespace

std::string FileStore::put_upload(const std::string& type, const std::string& subfolder,
                                  const std::string& name, std::string data, bool overwrite) {
    std::string stored = name;
    if (!overwrite) {
        for (int n = 1;; ++n) {
            const auto it = files_.find({type, subfolder, stored});
            if (it == files_.end()) break;
            // Equal bytes under any candidate name end the search, so repeating a renamed upload
            // returns the same numbered name.
            if (it->second == data) return stored;
            if (n > MAX_RENAMES) throw std::runtime_error("too many files named " + name);
            // Built from the original name, not from the last candidate, so suffixes do not pile
            // up.
            stored = numbered(name, n);
        }
    }
    files_[{type, subfolder, stored}] = std::move(data);
    return stored;
}

void FileStore::put(const std::string& type, const std::string& subfolder, const std::string& name,
                    std::string data) {
    files_[{type, subfolder, name}] = std::move(data);
}

const std::string* FileStore::get(const std::string& type, const std::string& subfolder,
                                  const std::string& name) const {
    const auto it = files_.find({type, subfolder, name});
    return it == files_.end() ? nullptr : &it->second;
}

std::vector<std::string> FileStore::names(const std::string& type) const {
    std::vector<std::string> out;
    for (const auto& [key, data] : files_) {
        const auto& [t, subfolder, name] = key;
        if (t == type) out.push_back(subfolder.empty() ? name : subfolder + "/" + name);
    }
    return out;
}

std::string FileStore::next_output_name(const std::string& type, const std::string& subfolder,
                                        const std::string& prefix) {
    // A new key starts at 0 and is incremented before use, so the first picture is numbered 00001.
    auto& counter = counters_[{type, subfolder, prefix}];
    char digits[16];
    std::snprintf(digits, sizeof digits, "%05u", ++counter);
    return prefix + "_" + digits + "_.png";
}

}  // namespace velmora::standin
