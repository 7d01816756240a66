#pragma once

#include "Statement.h"

#include <sqlite3.h>

#include <filesystem>
#include <optional>

// One connection to an SQLite file, opened (and created) at construction and
// closed with the object. Several processes share the file: a busy
// connection waits for the others instead of failing at once.
class Database {
public:
    explicit Database(const std::filesystem::path& file);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    enum class TransactionState { None, Read, Write };

    void Execute(const char* sql);
    // Read: a transaction begun (BEGIN) that has written nothing yet.
    TransactionState State() const;
    // BEGIN IMMEDIATE, BEGIN, COMMIT and ROLLBACK, prepared once.
    void Begin();
    void BeginRead();
    void Commit();
    void Rollback();
    Statement Prepare(const char* sql);

private:
    sqlite3* db_ = nullptr;
    // Finalised by the destructor before the connection closes.
    std::optional<Statement> begin_, beginRead_, commit_, rollback_;
};
