#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

// The record store's shipped schema, read from the source tree (named by
// the build: __FILE__ may be relative when a compiler cache rewrites paths).
inline std::filesystem::path ClientSchemaFile()
{
    return std::filesystem::path(LOCKGATE_SOURCE_DIR) / "src" / "doorlock" / "Client.sql";
}

// Runs SQL on a database file and returns every row as texts (NULL as
// "<null>"). Creates the file when create is true.
inline std::vector<std::vector<std::string>> RunSql(const std::filesystem::path& db, const std::string& sql,
                                                    bool create = false)
{
    sqlite3* raw = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(db.c_str(), &raw, flags, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(raw);
        throw std::runtime_error("cannot open " + db.string());
    }
    std::vector<std::vector<std::string>> rows;
    char* error = nullptr;
    const int rc = sqlite3_exec(
        raw, sql.c_str(),
        [](void* out, int columns, char** values, char**) {
            auto& result = *static_cast<std::vector<std::vector<std::string>>*>(out);
            result.emplace_back();
            for (int i = 0; i < columns; ++i)
                result.back().emplace_back(values[i] ? values[i] : "<null>");
            return 0;
        },
        &rows, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close_v2(raw);
    if (rc != SQLITE_OK)
        throw std::runtime_error(message);
    return rows;
}

// The rows of a query, each row's columns joined by '|'.
inline std::vector<std::string> JoinedRows(const std::filesystem::path& db, const std::string& sql)
{
    std::vector<std::string> joined;
    for (const auto& row : RunSql(db, sql)) {
        std::string text;
        for (std::size_t i = 0; i < row.size(); ++i)
            text += (i > 0 ? "|" : "") + row[i];
        joined.push_back(text);
    }
    return joined;
}

// Creates the record store file as the install step does.
inline void CreateClientDb(const std::filesystem::path& db)
{
    std::ifstream in(ClientSchemaFile(), std::ios::binary);
    if (!in)
        throw std::runtime_error("schema not found: " + ClientSchemaFile().string());
    RunSql(db, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), true);
}
