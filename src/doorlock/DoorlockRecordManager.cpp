/*
 * Stores room check-in times and card issue records in a SQLite file, and keeps writes in memory
 * while that file is unavailable. Each public write becomes a RecordWrite appended to kept_, which
 * is then worked off from the oldest entry on. Lookups, WritePending, the retry thread and the
 * destructor work off the same queue. The queue and the connection are shared between threads, so
 * the methods ending in Locked, and Connection, need mutex_ held by the caller.
 */
#include "doorlock/DoorlockRecordManager.h"

#include "config/LogFile.h"
#include "doorlock/SqliteStatement.h"

#include <sqlite3.h>

#include <iostream>
#include <stdexcept>
#include <string_view>

namespace {

// Runs one store operation: one at a time, every error logged as its
// message text and swallowed.
template <typename Operation>
void Guarded(std::mutex& mutex, TLogFile& log, Operation&& operation)
{
    // The mutex is not recursive, so an operation must call the Locked methods and never a public
    // one that locks again. A caller learns of a failure only through a variable its operation
    // sets, such as opened in Open.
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

TDoorlockRecordManager::TDoorlockRecordManager(TLogFile& LogFile, std::ostream& ReplayOut,
                                               std::chrono::milliseconds RetryInterval)
    : logFile_(LogFile),
      replayOut_(ReplayOut),
      retryThread_([this, RetryInterval](std::stop_token stop) { RetryEvery(RetryInterval, stop); })
{
}

TDoorlockRecordManager::~TDoorlockRecordManager()
{
    // The thread is joined before the mutex is taken here: it needs mutex_ to come out of its
    // wait, so joining with the lock held would never end.
    retryThread_.request_stop();
    retryThread_.join();
    std::lock_guard lock(mutex_);
    try {
        WriteKeptLocked();
        if (kept_.empty())
            return;
        logFile_.Write(std::to_string(kept_.size()) + " 条记录未能写入" + DbFileName.string() + "，已写到标准错误输出");
    } catch (const std::exception&) {
        // Whatever happened, the kept writes still go out below.
    }
    // Written out oldest first, so replaying the lines in order leaves each room with its newest
    // time.
    for (const RecordWrite& write : kept_)
        HandOn(write);
    kept_.clear();
    pendingCount_ = 0;
}

std::ostream& TDoorlockRecordManager::DefaultReplayOut()
{
    return std::cerr;
}

void TDoorlockRecordManager::RetryEvery(std::chrono::milliseconds interval, std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        // The wait releases the mutex, letting other operations run. Its predicate is never true,
        // so a spurious wake-up does not cut the interval short; only the timeout or a stop
        // request ends it.
        retryWake_.wait_for(lock, stop, interval, [] { return false; });
        // Quietly: the failure was logged when the write was kept.
        if (!stop.stop_requested() && !kept_.empty())
            WriteKeptLocked(0, false);
    }
}

void TDoorlockRecordManager::WritePending()
{
    std::lock_guard lock(mutex_);
    WriteKeptLocked();
}

// One line per write, flushed at once: this is the last place it exists.
void TDoorlockRecordManager::HandOn(const RecordWrite& write)
{
    replayOut_ << ReplayPrefix << ToReplaySql(write) << std::endl;
}

void TDoorlockRecordManager::WriteLocked(RecordWrite write)
{
    // A new write joins the back of the queue even when the store is reachable, so it cannot
    // overtake an older write for the same room.
    kept_.push_back(std::move(write));
    if (kept_.size() > KeptLimit) {
        HandOn(kept_.front());
        kept_.pop_front();
        logFile_.Write("暂存记录超过" + std::to_string(KeptLimit) + "条，最早的一条已写到标准错误输出");
    }
    pendingCount_ = kept_.size();
    // The 1 marks the entry just added as new, which keeps it out of the count of writes made up
    // later.
    WriteKeptLocked(1);
}

// Makes the kept writes in order until the queue is empty or the store is unavailable. newWrites
// must not exceed the queue's size, because the subtraction is unsigned.
void TDoorlockRecordManager::WriteKeptLocked(std::size_t newWrites, bool logFailure)
{
    // Writes kept by earlier operations are reported when they are made.
    std::size_t earlier = kept_.size() - newWrites;
    // With three kept writes of which one is new, earlier starts at 2; if all three succeed,
    // madeEarlier ends at 2 and the log reports two.
    std::size_t madeEarlier = 0;
    while (!kept_.empty()) {
        bool made = false;
        try {
            MakeWriteLocked(kept_.front());
            made = true;
        } catch (const SqliteError& e) {
            // Quiet mode hides only the unavailable store. An error that costs a write its place
            // in the queue is logged in either mode.
            if (logFailure || !e.StoreUnavailable())
                logFile_.Write(e.what());
            if (e.StoreUnavailable()) {
                // Without a connection the next attempt opens the file afresh; an error that keeps
                // the connection spares that.
                if (!e.KeepsConnection())
                    connection_.reset();
                // The failed write stays at the front, and those behind it wait so that the order
                // holds.
                break;
            }
        } catch (const std::exception& e) {
            logFile_.Write(e.what());
        }
        // Reached after a success and also after an error other than an unavailable store: such a
        // write is dropped, or it would block the queue for good.
        kept_.pop_front();
        if (earlier > 0) {
            --earlier;
            madeEarlier += made ? 1 : 0;
        }
    }
    pendingCount_ = kept_.size();
    if (madeEarlier > 0)
        logFile_.Write("已补写暂存记录" + std::to_string(madeEarlier) + "条");
}

void TDoorlockRecordManager::MakeWriteLocked(const RecordWrite& write)
{
    switch (write.Operation) {
    case RecordWrite::Kind::UpdateLastCheckInTime:
        UpdateLastCheckInTimeLocked(write.RoomNo, write.LastCheckInTime);
        return;
    case RecordWrite::Kind::AddRoom:
        AddRoomLocked(write.RoomNo, write.LastCheckInTime);
        return;
    case RecordWrite::Kind::AddIssueCardRecord:
        break;
    }
    Statement query(Connection(),
                    "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
                    "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime)\n"
                    " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, :CheckInTime, "
                    ":CheckOutTime, :IsCopy, :GuestName, :OpratingTime)");
    query.Bind(":RegisterId", write.RegisterId);
    // The text is empty when the card was written but its number is unknown.
    query.Bind(":CardNo", write.CardNo);
    query.Bind(":RoomNo", write.RoomNo);
    query.Bind(":CardType", write.CardType);
    query.Bind(":LastCheckInTime", write.LastCheckInTime);
    query.Bind(":CheckInTime", write.CheckInTime);
    query.Bind(":CheckOutTime", write.CheckOutTime);
    query.Bind(":IsCopy", write.IsCopy);
    query.Bind(":GuestName", write.GuestName);
    query.Bind(":OpratingTime", write.OpratingTime);
    query.Step();
}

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
    // Dropped first, so a failure further down leaves no connection and the next use tries to open
    // again.
    connection_.reset();
    // SQLite would open a private temporary database for an empty name.
    if (DbFileName.empty())
        throw SqliteError("no database file name", SQLITE_CANTOPEN);
    sqlite3* raw = nullptr;
    // READWRITE without CREATE: a missing file is an error, never a new
    // empty database.
    const int rc = sqlite3_open_v2(DbFileName.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite can hand back a handle even when opening fails. Owning it before the check closes it
    // on every path, after its error text has been read.
    std::unique_ptr<sqlite3, ConnectionCloser> db(raw);
    if (rc != SQLITE_OK)
        throw SqliteError(std::string(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)) + ": " + DbFileName.string(),
                          rc);
    sqlite3_busy_timeout(db.get(), static_cast<int>(BusyTimeout.count()));
    // A record the store accepted must survive a crash of the process and of
    // the machine: write-ahead log, synced on every commit. This also reads
    // the file's header, so a file that is no database fails here.
    char* error = nullptr;
    if (sqlite3_exec(db.get(), "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, &error) !=
        SQLITE_OK) {
        std::string message = error ? error : sqlite3_errmsg(db.get());
        sqlite3_free(error);
        throw SqliteError(message + ": " + DbFileName.string(), sqlite3_errcode(db.get()));
    }
    connection_ = std::move(db);
}

sqlite3* TDoorlockRecordManager::Connection()
{
    // The connection is opened with NOMUTEX, so SQLite does not serialise its use; mutex_ must
    // stay held as long as the returned pointer is used.
    if (!connection_)
        OpenLocked();
    return connection_.get();
}

DateTime TDoorlockRecordManager::GetLastCheckInTime(const std::string& RoomNo)
{
    // Stays at its default for an unknown room and after an error alike; TCardIssuer tests it with
    // IsZero.
    DateTime result;
    Guarded(mutex_, logFile_, [&] {
        WriteKeptLocked();
        // A kept change of the room is newer than what the file holds.
        for (auto kept = kept_.rbegin(); kept != kept_.rend(); ++kept)
            if (kept->Operation != RecordWrite::Kind::AddIssueCardRecord && kept->RoomNo == RoomNo) {
                // The search runs from the newest entry back. If 12:00 and then 14:00 are kept for
                // a room, 14:00 is returned and the file is not asked.
                result = kept->LastCheckInTime;
                return;
            }
        Statement query(Connection(), "select LastCheckInTime from T_Room where RoomNo=:RoomNo");
        query.Bind(":RoomNo", RoomNo);
        if (query.Step())
            result = query.ColumnDateTime(0);
    });
    return result;
}

void TDoorlockRecordManager::UpdateLastCheckInTime(const std::string& RoomNo, DateTime LastCheckInTime)
{
    RecordWrite write;
    write.Operation = RecordWrite::Kind::UpdateLastCheckInTime;
    write.RoomNo = RoomNo;
    write.LastCheckInTime = LastCheckInTime;
    Guarded(mutex_, logFile_, [&] { WriteLocked(std::move(write)); });
}

void TDoorlockRecordManager::UpdateLastCheckInTimeLocked(const std::string& RoomNo, DateTime LastCheckInTime)
{
    sqlite3* db = Connection();
    {
        Statement query(db, "update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo");
        query.Bind(":LastCheckInTime", LastCheckInTime);
        query.Bind(":RoomNo", RoomNo);
        query.Step();
    }
    // No row changed means the room is not in the table yet, so it is added. An update to the same
    // time still counts as a changed row and adds nothing.
    if (sqlite3_changes(db) == 0)
        AddRoomLocked(RoomNo, LastCheckInTime);
}

void TDoorlockRecordManager::AddRoom(const std::string& RoomNo, DateTime LastCheckInTime)
{
    RecordWrite write;
    write.Operation = RecordWrite::Kind::AddRoom;
    write.RoomNo = RoomNo;
    write.LastCheckInTime = LastCheckInTime;
    Guarded(mutex_, logFile_, [&] { WriteLocked(std::move(write)); });
}

void TDoorlockRecordManager::AddRoomLocked(const std::string& RoomNo, DateTime LastCheckInTime)
{
    Statement query(Connection(), "insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)");
    query.Bind(":RoomNo", RoomNo);
    query.Bind(":LastCheckInTime", LastCheckInTime);
    query.Step();
    // Reached only when the insert did not throw, so a failed attempt logs no new room.
    logFile_.Write("新建房间" + RoomNo);
}

void TDoorlockRecordManager::AddIssueCardRecord(const std::string& RegisterId, const std::string& CardNo,
                                                const std::string& RoomNo, int CardType, DateTime LastCheckInTime,
                                                DateTime CheckInTime, DateTime CheckOutTime, bool IsCopy,
                                                const std::string& GuestName, DateTime OpratingTime)
{
    // The values follow the order of RecordWrite's members, not of the parameters: RoomNo and
    // LastCheckInTime come before RegisterId. Several are strings, so a swapped pair would still
    // compile.
    RecordWrite write{RecordWrite::Kind::AddIssueCardRecord,
                      RoomNo,
                      LastCheckInTime,
                      RegisterId,
                      CardNo,
                      CardType,
                      CheckInTime,
                      CheckOutTime,
                      IsCopy,
                      GuestName,
                      OpratingTime};
    Guarded(mutex_, logFile_, [&] { WriteLocked(std::move(write)); });
}
