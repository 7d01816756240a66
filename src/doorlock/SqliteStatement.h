#pragma once

#include "common/DateTime.h"

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// The record store's SQLite statements: values always bound as parameters,
// errors as exceptions with the engine's result code.

// An error of the database engine with its primary result code.
class SqliteError : public std::runtime_error {
public:
    SqliteError(const std::string& message, int code = SQLITE_ERROR) : std::runtime_error(message), code_(code) {}

    // False when the file refuses the change for its own sake (a room that
    // exists, a value it cannot take); anything else means the file cannot
    // be reached or written at the moment: missing, locked, full, read-only,
    // damaged or without its tables.
    bool StoreUnavailable() const
    {
        switch (code_ & 0xFF) {
        case SQLITE_CONSTRAINT:
        case SQLITE_MISMATCH:
        case SQLITE_TOOBIG:
        case SQLITE_RANGE:
            return false;
        default:
            return true;
        }
    }
    // Waiting is all a lock needs; anything else reopens the file.
    bool KeepsConnection() const { return (code_ & 0xFF) == SQLITE_BUSY || (code_ & 0xFF) == SQLITE_LOCKED; }

private:
    int code_;
};

// One prepared statement with named parameters, finalised when it goes.
class Statement {
public:
    Statement(sqlite3* db, std::string_view sql) : db_(db)
    {
        if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
            throw SqliteError(sqlite3_errmsg(db), sqlite3_errcode(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void Bind(const char* name, const std::string& value)
    {
        Check(sqlite3_bind_text(stmt_, Index(name), value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
    }
    void Bind(const char* name, int value) { Check(sqlite3_bind_int(stmt_, Index(name), value)); }
    void Bind(const char* name, bool value) { Check(sqlite3_bind_int(stmt_, Index(name), value ? 1 : 0)); }
    void Bind(const char* name, DateTime value) { Bind(name, value.ToString()); }

    // True while a row is available.
    bool Step()
    {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            throw SqliteError(sqlite3_errmsg(db_), rc);
        return false;
    }

    void Bind(const char* name, std::int64_t value) { Check(sqlite3_bind_int64(stmt_, Index(name), value)); }

    // A text column; NULL is empty.
    std::string ColumnText(int column) const
    {
        const unsigned char* text = sqlite3_column_text(stmt_, column);
        return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
    }
    std::int64_t ColumnInt(int column) const { return sqlite3_column_int64(stmt_, column); }

    // A time column: NULL or empty text is 0.
    DateTime ColumnDateTime(int column) const
    {
        const unsigned char* text = sqlite3_column_text(stmt_, column);
        if (!text || *text == '\0')
            return {};
        const std::string value(reinterpret_cast<const char*>(text));
        const auto parsed = DateTime::Parse(value);
        if (!parsed)
            throw SqliteError("'" + value + "' is not a valid date and time");
        return *parsed;
    }

private:
    int Index(const char* name) const
    {
        const int index = sqlite3_bind_parameter_index(stmt_, name);
        if (index == 0)
            throw SqliteError(std::string("unknown parameter ") + name);
        return index;
    }
    void Check(int rc) const
    {
        if (rc != SQLITE_OK)
            throw SqliteError(sqlite3_errmsg(db_), rc);
    }

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};
