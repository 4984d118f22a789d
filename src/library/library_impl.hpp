// Private to the Library sources: the connection and its lock.
#pragma once

#include "library/library.hpp"
#include "library/sqlite_db.hpp"

#include <mutex>

namespace velmora::library {

struct Library::Impl {
    explicit Impl(const std::filesystem::path& file) : db(file) {}
    std::recursive_mutex lock;  // every use of `db`
    Database db;
};

// JSON text as the library stores it: Python's default separators,
// non-ASCII characters unescaped.
std::string stored_json(const Json& value);

}  // namespace velmora::library
