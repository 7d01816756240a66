#pragma once

#include "Statement.h"

#include <sqlite3.h>

#include <filesystem>

// One connection to an SQLite file, opened (and created) at construction and
// closed with the object. Several processes share the file: a busy
// connection waits for the others instead of failing at once.
class Database {
public:
    explicit Database(const std::filesystem::path& file);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void Execute(const char* sql);
    bool InTransaction() const;
    Statement Prepare(const char* sql);

private:
    sqlite3* db_ = nullptr;
};
