#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

// A prepared statement with named parameters (":Name"), finalised with the
// object. Errors throw std::runtime_error with SQLite's message.
class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& operator=(Statement&&) = delete;

    Statement& Bind(const char* name, std::string_view text);
    Statement& Bind(const char* name, std::int64_t value);

    // Advances to the next row; false when there is none.
    bool Step();
    // Runs a statement that returns no rows.
    void Run();
    // Ready to be bound and run again; a query stopped after its first row
    // gives up its read lock.
    void Reset();

    std::string Text(int column) const;
    std::int64_t Integer(int column) const;
    bool IsNull(int column) const;

private:
    int IndexOf(const char* name) const;
    void Check(int rc) const;

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Uses a statement kept for the life of its connection, and resets it when
// the scope ends: a reset statement holds no lock between uses.
class StatementUse {
public:
    explicit StatementUse(Statement& statement) : statement_(statement) {}
    ~StatementUse() { statement_.Reset(); }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;
    Statement* operator->() const { return &statement_; }

private:
    Statement& statement_;
};
