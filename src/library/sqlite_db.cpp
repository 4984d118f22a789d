/*
 * Turns SQLite's C calls into objects that release their handles and throw on failure. A Database
 * opens the connection and prepares Statements on it; a Statement is bound, stepped, and read
 * through row or the column methods while step returns true. Errors are read from the connection
 * they share, so each failing call is reported at once, before another call can replace the
 * message.
 */
#include "library/sqlite_db.hpp"

#include <sqlite3.h>

#include <limits>

namespace velmora::library {

namespace {

[[noreturn]] void fail(sqlite3* db) {
    throw SqliteError(db ? sqlite3_errmsg(db) : "out of memory");
}

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
        // A constructor that throws gets no destructor call, so the handle is released here;
        // finalizing null does nothing.
        sqlite3_finalize(stmt_);
        fail(db_);
    }
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, const Json& value) {
    int rc = SQLITE_OK;
    switch (value.kind()) {
        case boost::json::kind::null:
            rc = sqlite3_bind_null(stmt_, index);
            break;
        case boost::json::kind::bool_:
            rc = sqlite3_bind_int64(stmt_, index, value.get_bool() ? 1 : 0);
            break;
        case boost::json::kind::int64:
            rc = sqlite3_bind_int64(stmt_, index, value.get_int64());
            break;
        case boost::json::kind::uint64:
            // SQLite integers are signed: anything above 9223372036854775807 would turn negative
            // in the cast below, so it is refused first.
            if (value.get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                throw std::out_of_range("Python int too large to convert to SQLite INTEGER");
            rc = sqlite3_bind_int64(stmt_, index, static_cast<std::int64_t>(value.get_uint64()));
            break;
        case boost::json::kind::double_:
            rc = sqlite3_bind_double(stmt_, index, value.get_double());
            break;
        case boost::json::kind::string:
            return bind_text(index, value.get_string());
        case boost::json::kind::array:
        case boost::json::kind::object:
            throw std::invalid_argument("Error binding parameter " + std::to_string(index) + ": type '" +
                                        (value.is_array() ? "list" : "dict") + "' is not supported");
    }
    if (rc != SQLITE_OK) fail(db_);
    return *this;
}

Statement& Statement::bind_text(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's text may go away before the
    // statement is stepped.
    if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
        SQLITE_OK)
        fail(db_);
    return *this;
}

Statement& Statement::bind_int(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_);
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_);
}

// Steps to the end and discards any rows, so a statement that does return some still completes.
void Statement::run() {
    while (step()) {
    }
}

std::string_view Statement::column_text(int index) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    if (!text) return {};
    // The length is asked for after the text, since fetching the text may convert the value and
    // change its byte count. Using it keeps any embedded zero bytes.
    return {text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))};
}

double Statement::column_double(int index) const {
    return sqlite3_column_double(stmt_, index);
}

// Builds the object in column order. Two columns of the same name share one key, which ends up
// with the later value, so joins need aliases to keep both.
JsonObject Statement::row() const {
    JsonObject out;
    const int n = sqlite3_column_count(stmt_);
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(stmt_, i);
        Json value;
        switch (sqlite3_column_type(stmt_, i)) {
            case SQLITE_INTEGER:
                value = static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i));
                break;
            case SQLITE_FLOAT:
                value = sqlite3_column_double(stmt_, i);
                break;
            // The value stays as constructed, which is JSON null.
            case SQLITE_NULL:
                break;
            // TEXT and BLOB both land here. An empty BLOB yields a null pointer, read as an empty
            // string of length 0.
            default: {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
                value = std::string_view(text ? text : "",
                                         static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
            }
        }
        out[name] = std::move(value);
    }
    return out;
}

Database::Database(const std::filesystem::path& file) {
    // FULLMUTEX guards single calls only. A bind, step and read sequence, or a call and its error
    // message, still needs the owner's lock.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // Copied before the close, because the message belongs to the handle. SQLite usually
        // provides a handle even when opening fails, and it must be closed all the same.
        const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw SqliteError("unable to open database file " + file.string() + ": " + message);
    }
    sqlite3_extended_result_codes(db_, 1);
}

Database::~Database() {
    // The v2 close waits for statements that are still open, so a Statement that outlives its
    // Database can still be finalized.
    sqlite3_close_v2(db_);
}

void Database::exec(std::string_view sql) {
    char* error = nullptr;
    // The copy supplies the terminating zero that sqlite3_exec needs and a string_view does not
    // promise. Statements run in order and stop at the first failure.
    if (sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw SqliteError(message);
    }
}

}  // namespace velmora::library
