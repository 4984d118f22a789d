// A thin RAII layer over one SQLite connection: statements with every value
// bound as a parameter, rows read as JSON objects keyed by column name.
// Not synchronised: the owner serialises every use (Library's lock).
#pragma once

#include "core/json.hpp"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace velmora::library {

// A failure SQLite reported; the text is SQLite's message.
class SqliteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binds parameter `index` (from 1) as Python's sqlite3 binds the value:
    // null, a bool or integer as INTEGER, a float as REAL, a text as TEXT.
    // Lists and objects throw std::invalid_argument; an integer beyond the
    // 64-bit signed range throws std::out_of_range.
    Statement& bind(int index, const Json& value);
    Statement& bind_text(int index, std::string_view value);
    Statement& bind_int(int index, std::int64_t value);

    // Steps once; true while a row is available.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    // The current row: column name to value (INTEGER, REAL, TEXT, null;
    // a BLOB as text).
    JsonObject row() const;
    // Column `index` (from 0) of the current row: as text (null gives ""),
    // valid until the next step, or as a number.
    std::string_view column_text(int index) const;
    double column_double(int index) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

class Database {
public:
    // Opens (creating) the file for use from any thread.
    explicit Database(const std::filesystem::path& file);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs one or more statements without parameters.
    void exec(std::string_view sql);
    Statement prepare(std::string_view sql) { return Statement(db_, sql); }
    sqlite3* handle() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace velmora::library
