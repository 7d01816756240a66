#pragma once

#include "common/DateTime.h"
#include "doorlock/RecordWrite.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;
class TLogFile;

// The local record store in the SQLite file Client.db of the program folder:
// each room's last check-in time (T_Room) and one row per issued card
// (T_IssueCardRecord). The file and its tables are made by the install step
// from the shipped schema; the store never creates them.
//
// Every operation runs alone (one mutex), opens the connection first when it
// is closed, and catches every error: its message is logged as one line and
// the caller goes on. Date-times are stored as "yyyy-mm-dd hh:nn:ss" text, so
// they read back exactly; an empty or NULL time reads as 0.
//
// A write the store cannot make because the file cannot be opened or
// written (missing, locked, disk full, read-only, damaged, without its
// tables) is kept in memory and made, in order and once, when the store
// works again: at the start of the next operation and every RetryInterval.
// A write the file refuses for its own sake (a room that exists) is logged
// and dropped, as before. At most
// KeptLimit writes are kept; beyond that the oldest, and at destruction
// whatever is still kept, go to ReplayOut (standard error) as lines
//     Client.db replay: <SQL>
// which replay into the file with
//     sed -n 's/^Client\.db replay: //p' FILE | sqlite3 Client.db
class TDoorlockRecordManager {
public:
    static constexpr const char* FileName = "Client.db";
    static constexpr const char* ReplayPrefix = "Client.db replay: ";

    explicit TDoorlockRecordManager(TLogFile& LogFile, std::ostream& ReplayOut = DefaultReplayOut(),
                                    std::chrono::milliseconds RetryInterval = std::chrono::seconds(10));
    ~TDoorlockRecordManager();
    TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
    TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

    // Full path of the database file; set before Open.
    std::filesystem::path DbFileName;
    // How long a statement waits for another writer's lock; set before Open.
    std::chrono::milliseconds BusyTimeout{5000};
    // How many unwritten writes are kept in memory; set before the first
    // operation.
    std::size_t KeptLimit = 10000;

    // Opens the existing file (never creates it). On failure the error's
    // message is logged and false returned; the next operation tries again.
    bool Open();

    // 0 when the room has no row, its time is empty, or the lookup fails.
    DateTime GetLastCheckInTime(const std::string& RoomNo);
    // Adds the room when no row was changed.
    void UpdateLastCheckInTime(const std::string& RoomNo, DateTime LastCheckInTime);
    void AddRoom(const std::string& RoomNo, DateTime LastCheckInTime);
    void AddIssueCardRecord(const std::string& RegisterId, const std::string& CardNo, const std::string& RoomNo,
                            int CardType, DateTime LastCheckInTime, DateTime CheckInTime, DateTime CheckOutTime,
                            bool IsCopy, const std::string& GuestName, DateTime OpratingTime);

    // Writes kept because the store could not make them yet.
    std::size_t PendingCount() const { return pendingCount_.load(); }
    // Tries the kept writes now; every operation does so first.
    void WritePending();

    static std::ostream& DefaultReplayOut();

private:
    struct ConnectionCloser {
        void operator()(sqlite3* db) const;
    };

    void OpenLocked();
    sqlite3* Connection();
    void AddRoomLocked(const std::string& RoomNo, DateTime LastCheckInTime);
    void UpdateLastCheckInTimeLocked(const std::string& RoomNo, DateTime LastCheckInTime);
    void MakeWriteLocked(const RecordWrite& write);
    // Keeps the write, then makes the kept writes in order until one fails.
    void WriteLocked(RecordWrite write);
    // newWrites: how many of the kept writes this operation added.
    // logFailure: log why the store could not write.
    void WriteKeptLocked(std::size_t newWrites = 0, bool logFailure = true);
    void HandOn(const RecordWrite& write);
    void RetryEvery(std::chrono::milliseconds interval, std::stop_token stop);

    TLogFile& logFile_;
    std::ostream& replayOut_;
    std::mutex mutex_;
    std::unique_ptr<sqlite3, ConnectionCloser> connection_;
    std::deque<RecordWrite> kept_;
    std::atomic<std::size_t> pendingCount_{0};
    std::condition_variable_any retryWake_;
    std::jthread retryThread_;  // last: stopped before the rest goes
};
