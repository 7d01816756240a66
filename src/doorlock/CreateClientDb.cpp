// Build-only tool of the install step: creates the record store Client.db
// from the shipped schema. A file that is already there is left alone, so a
// re-install never wipes the records. The new file is built under a
// temporary name and renamed into place, so no half-made store is left.
//
// Usage: CreateClientDb SCHEMA.sql TARGET.db

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

int Fail(const std::string& message)
{
    std::fprintf(stderr, "CreateClientDb: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return Fail("usage: CreateClientDb SCHEMA.sql TARGET.db");
    const std::filesystem::path schemaFile = argv[1];
    const std::filesystem::path target = argv[2];
    if (std::filesystem::exists(target))
        return 0;

    std::ifstream in(schemaFile, std::ios::binary);
    if (!in)
        return Fail("cannot read " + schemaFile.string());
    const std::string schema((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    std::filesystem::path temporary = target;
    temporary += ".new";
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    {
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(temporary.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        std::unique_ptr<sqlite3, ConnectionCloser> db(raw);
        if (rc != SQLITE_OK)
            return Fail(temporary.string() + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
        char* error = nullptr;
        if (sqlite3_exec(db.get(), schema.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : "schema failed";
            sqlite3_free(error);
            db.reset();
            std::filesystem::remove(temporary, ignored);
            return Fail(schemaFile.string() + ": " + message);
        }
    }
    std::error_code renameError;
    std::filesystem::rename(temporary, target, renameError);
    if (renameError)
        return Fail(target.string() + ": " + renameError.message());
    return 0;
}
