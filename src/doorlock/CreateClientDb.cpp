// Build-only tool of the install step: creates the record store Client.db
// from the shipped schema, or upgrades one that is already there in place.
// A new file is built under a temporary name and renamed into place, so no
// half-made store is left. An existing file keeps every row: the schema's
// statements are all safe to repeat ("IF [NOT] EXISTS"), so running it
// again only changes what the file lacks (indexes, which the programs of an
// older version never notice), in one transaction that a failure rolls
// back whole.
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

// How long an upgrade waits for a running lockgate's write to finish.
constexpr int BusyTimeoutMs = 10000;

int Fail(const std::string& message)
{
    std::fprintf(stderr, "CreateClientDb: %s\n", message.c_str());
    return 1;
}

std::string ErrorOf(sqlite3* db, int rc)
{
    return db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
}

// Runs the schema on the existing store. The file is opened as it is,
// never through a link and never created; a file that is no database is
// reported and left as it was.
int Upgrade(const std::string& schema, const std::filesystem::path& target)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(target, error)))
        return Fail(target.string() + " is not a plain file; not upgraded");
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(target.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    std::unique_ptr<sqlite3, ConnectionCloser> db(raw);
    if (rc != SQLITE_OK)
        return Fail(target.string() + ": " + ErrorOf(raw, rc));
    sqlite3_busy_timeout(db.get(), BusyTimeoutMs);
    // The journal mode cannot change inside a transaction: set first, it
    // also reads the header, so a file that is no database fails here,
    // before anything is written.
    for (const std::string& script : {std::string("PRAGMA journal_mode=WAL;"),
                                      "BEGIN IMMEDIATE;\n" + schema + "\nCOMMIT;"}) {
        char* message = nullptr;
        if (sqlite3_exec(db.get(), script.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string text = message ? message : ErrorOf(db.get(), SQLITE_ERROR);
            sqlite3_free(message);
            return Fail(target.string() + ": " + text + "; not upgraded");
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return Fail("usage: CreateClientDb SCHEMA.sql TARGET.db");
    const std::filesystem::path schemaFile = argv[1];
    const std::filesystem::path target = argv[2];
    std::ifstream in(schemaFile, std::ios::binary);
    if (!in)
        return Fail("cannot read " + schemaFile.string());
    const std::string schema((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(target, error)))
        return Upgrade(schema, target);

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
