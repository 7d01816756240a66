#include "doorlock/DoorlockRecordManager.h"

#include "config/LogFile.h"

#include <sqlite3.h>

#include <stdexcept>
#include <string_view>

namespace {

class SqliteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One prepared statement with named parameters, finalised when it goes.
class Statement {
public:
    Statement(sqlite3* db, std::string_view sql) : db_(db)
    {
        if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
            throw SqliteError(sqlite3_errmsg(db));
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
            throw SqliteError(sqlite3_errmsg(db_));
        return false;
    }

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
            throw SqliteError(sqlite3_errmsg(db_));
    }

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Runs one store operation: one at a time, every error logged as its
// message text and swallowed.
template <typename Operation>
void Guarded(std::mutex& mutex, TLogFile& log, Operation&& operation)
{
    std::lock_guard lock(mutex);
    try {
        operation();
    } catch (const std::exception& e) {
        log.Write(e.what());
    }
}

} // namespace

void TDoorlockRecordManager::ConnectionCloser::operator()(sqlite3* db) const
{
    sqlite3_close_v2(db);
}

TDoorlockRecordManager::TDoorlockRecordManager(TLogFile& LogFile) : logFile_(LogFile) {}

TDoorlockRecordManager::~TDoorlockRecordManager() = default;

bool TDoorlockRecordManager::Open()
{
    bool opened = false;
    Guarded(mutex_, logFile_, [&] {
        OpenLocked();
        opened = true;
    });
    return opened;
}

void TDoorlockRecordManager::OpenLocked()
{
    connection_.reset();
    // SQLite would open a private temporary database for an empty name.
    if (DbFileName.empty())
        throw SqliteError("no database file name");
    sqlite3* raw = nullptr;
    // READWRITE without CREATE: a missing file is an error, never a new
    // empty database.
    const int rc = sqlite3_open_v2(DbFileName.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<sqlite3, ConnectionCloser> db(raw);
    if (rc != SQLITE_OK)
        throw SqliteError(std::string(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)) + ": " + DbFileName.string());
    sqlite3_busy_timeout(db.get(), 5000);
    // A record the store accepted must survive a crash of the process and of
    // the machine: write-ahead log, synced on every commit. This also reads
    // the file's header, so a file that is no database fails here.
    char* error = nullptr;
    if (sqlite3_exec(db.get(), "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, &error) !=
        SQLITE_OK) {
        std::string message = error ? error : sqlite3_errmsg(db.get());
        sqlite3_free(error);
        throw SqliteError(message + ": " + DbFileName.string());
    }
    connection_ = std::move(db);
}

sqlite3* TDoorlockRecordManager::Connection()
{
    if (!connection_)
        OpenLocked();
    return connection_.get();
}

DateTime TDoorlockRecordManager::GetLastCheckInTime(const std::string& RoomNo)
{
    DateTime result;
    Guarded(mutex_, logFile_, [&] {
        Statement query(Connection(), "select LastCheckInTime from T_Room where RoomNo=:RoomNo");
        query.Bind(":RoomNo", RoomNo);
        if (query.Step())
            result = query.ColumnDateTime(0);
    });
    return result;
}

void TDoorlockRecordManager::UpdateLastCheckInTime(const std::string& RoomNo, DateTime LastCheckInTime)
{
    Guarded(mutex_, logFile_, [&] {
        sqlite3* db = Connection();
        {
            Statement query(db, "update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo");
            query.Bind(":LastCheckInTime", LastCheckInTime);
            query.Bind(":RoomNo", RoomNo);
            query.Step();
        }
        if (sqlite3_changes(db) == 0)
            AddRoomLocked(RoomNo, LastCheckInTime);
    });
}

void TDoorlockRecordManager::AddRoom(const std::string& RoomNo, DateTime LastCheckInTime)
{
    Guarded(mutex_, logFile_, [&] { AddRoomLocked(RoomNo, LastCheckInTime); });
}

void TDoorlockRecordManager::AddRoomLocked(const std::string& RoomNo, DateTime LastCheckInTime)
{
    Statement query(Connection(), "insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)");
    query.Bind(":RoomNo", RoomNo);
    query.Bind(":LastCheckInTime", LastCheckInTime);
    query.Step();
    logFile_.Write("新建房间" + RoomNo);
}

void TDoorlockRecordManager::AddIssueCardRecord(const std::string& RegisterId, const std::string& CardNo,
                                                const std::string& RoomNo, int CardType, DateTime LastCheckInTime,
                                                DateTime CheckInTime, DateTime CheckOutTime, bool IsCopy,
                                                const std::string& GuestName, DateTime OpratingTime)
{
    Guarded(mutex_, logFile_, [&] {
        Statement query(Connection(),
                        "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
                        "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime)\n"
                        " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, :CheckInTime, "
                        ":CheckOutTime, :IsCopy, :GuestName, :OpratingTime)");
        query.Bind(":RegisterId", RegisterId);
        query.Bind(":CardNo", CardNo);
        query.Bind(":RoomNo", RoomNo);
        query.Bind(":CardType", CardType);
        query.Bind(":LastCheckInTime", LastCheckInTime);
        query.Bind(":CheckInTime", CheckInTime);
        query.Bind(":CheckOutTime", CheckOutTime);
        query.Bind(":IsCopy", IsCopy);
        query.Bind(":GuestName", GuestName);
        query.Bind(":OpratingTime", OpratingTime);
        query.Step();
    });
}
