// Private to the Library sources: the connection, its lock and the search
// cache.
#pragma once

#include "library/library.hpp"
#include "library/search_cache.hpp"
#include "library/sqlite_db.hpp"

#include <mutex>

namespace velmora::library {

struct Library::Impl {
    explicit Impl(const std::filesystem::path& file) : db(file) {}
    std::recursive_mutex lock;  // every use of `db`
    Database db;
    SearchCache search;  // under `lock` too
};

// JSON text as the library stores it: Python's default separators,
// non-ASCII characters unescaped.
std::string stored_json(const Json& value);

}  // namespace velmora::library
