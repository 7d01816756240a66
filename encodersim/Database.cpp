/*
 * Opens an SQLite file, sets it up for quick writes shared between processes, and runs SQL on it,
 * either directly or through prepared statements. SQLite's errors while opening, preparing,
 * binding or stepping come out as exceptions. A statement works on the raw handle of its
 * connection, so it must be gone before that connection closes.
 */
#include "Database.h"

#include <stdexcept>
#include <string>

namespace {
constexpr int BusyTimeoutMs = 10000;
} // namespace

Database::Database(const std::filesystem::path& file)
{
    // NOMUTEX leaves out SQLite's own lock on the connection, so callers must not use it from two
    // threads at once.
    const int rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        // The message belongs to the handle, so it is copied before the close. A constructor that
        // throws gets no destructor call, so the close has to happen here.
        const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        throw std::runtime_error(message + ": " + file.string());
    }
    sqlite3_busy_timeout(db_, BusyTimeoutMs);
    // A new file gets small pages: a write appends every page it changed to
    // the log, checksummed, and the rows here are some tens of bytes. (An
    // existing file keeps the size it was made with.)
    Execute("PRAGMA page_size=1024");
    // The simulated device's state need not survive a power cut, and every
    // library call is a transaction: write-ahead logging without any sync
    // (not even at a checkpoint) keeps a call at some microseconds.
    Execute("PRAGMA journal_mode=WAL");
    Execute("PRAGMA synchronous=OFF");
    begin_.emplace(db_, "BEGIN IMMEDIATE");
    beginRead_.emplace(db_, "BEGIN");
    commit_.emplace(db_, "COMMIT");
    rollback_.emplace(db_, "ROLLBACK");
}

Database::~Database()
{
    // sqlite3_close refuses while statements are still unfinalised, and members would be destroyed
    // only after this body.
    begin_.reset();
    beginRead_.reset();
    commit_.reset();
    rollback_.reset();
    sqlite3_close(db_);
}

void Database::Begin()
{
    begin_->Run();
}

void Database::BeginRead()
{
    beginRead_->Run();
}

void Database::Commit()
{
    commit_->Run();
}

void Database::Rollback()
{
    rollback_->Run();
}

void Database::Execute(const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

Database::TransactionState Database::State() const
{
    if (sqlite3_get_autocommit(db_) != 0)
        return TransactionState::None;
    // A plain BEGIN that has not read yet holds no lock for SQLite, but counts as Read here.
    return sqlite3_txn_state(db_, "main") == SQLITE_TXN_WRITE ? TransactionState::Write : TransactionState::Read;
}

Statement Database::Prepare(const char* sql)
{
    return Statement(db_, sql);
}

Statement::Statement(sqlite3* db, const char* sql) : db_(db)
{
    Check(sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr));
}

Statement::~Statement()
{
    sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_)
{
    other.stmt_ = nullptr;
}

Statement& Statement::Bind(const char* name, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may go away before the
    // step.
    Check(sqlite3_bind_text(stmt_, IndexOf(name), text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
}

Statement& Statement::Bind(const char* name, std::int64_t value)
{
    Check(sqlite3_bind_int64(stmt_, IndexOf(name), value));
    return *this;
}

bool Statement::Step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    Check(rc);
    return false;
}

void Statement::Run()
{
    const StatementUse use(*this);
    while (Step()) {
    }
}

void Statement::Reset()
{
    // The result would repeat an error that Step has already thrown. A reset alone would keep the
    // old bound values.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::string Statement::Text(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

std::int64_t Statement::Integer(int column) const
{
    return sqlite3_column_int64(stmt_, column);
}

bool Statement::IsNull(int column) const
{
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int Statement::IndexOf(const char* name) const
{
    // The name includes its colon, as in :User. SQLite numbers parameters from 1, so 0 means not
    // found.
    const int index = sqlite3_bind_parameter_index(stmt_, name);
    if (index == 0)
        throw std::logic_error(std::string("no parameter ") + name);
    return index;
}

void Statement::Check(int rc) const
{
    if (rc != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db_));
}
